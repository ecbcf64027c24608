/*
 * Turns a device, one of its streams and the properties their sources report into the node name
 * and property list PipeWire shows for that stream. The name is built only from the device ID and
 * the stream index, so the same pair gives the same name each time. The description starts from
 * that name, adds the fixed camera keys and the identifiers, then whatever optional properties are
 * present. Nothing is kept between calls.
 */
#include "OrvaneCameraExtension/service/CameraNodeDescription.h"

#include <pipewire/keys.h>

namespace orvane::service {

namespace {

// Only A to Z change; other bytes, including those of UTF-8 text, pass through, and the result
// does not depend on the locale.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// A transport type's four-character code as PipeWire's device.bus text ("virtual", "usb", ...).
std::string busNameForTransport(uint32_t transportType) {
    if (transportType == kVirtualTransportType) {
        return "virtual";
    }
    std::string code;
    // The most significant byte comes first. Spaces and zero bytes are padding and are dropped:
    // 0x75736220 holds 'u', 's', 'b' and a space, and gives "usb".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((transportType >> shift) & 0xff);
        if (c != ' ' && c != '\0') {
            code += c;
        }
    }
    return lowercase(code);
}

}  // namespace

std::string cameraNodeName(const ExtensionDevice& device, size_t streamIndex) {
    std::string name = "orvane_camera." + lowercase(device.deviceID().toString());
    // The first stream keeps the bare device name; index 1 adds ".1", which keeps the streams of
    // one device apart.
    if (streamIndex > 0) {
        // Appended piece by piece: GCC 12's -Wrestrict misreads `"." + std::to_string(...)` at -O2.
        name += '.';
        name += std::to_string(streamIndex);
    }
    return name;
}

PipeWireCameraNode::Description cameraNodeDescription(const ExtensionDevice& device,
                                                      size_t streamIndex,
                                                      const ExtensionStream& stream,
                                                      const ProviderProperties& providerProperties,
                                                      const DeviceProperties& deviceProperties) {
    PipeWireCameraNode::Description description;
    description.nodeName = cameraNodeName(device, streamIndex);
    auto& p = description.properties;
    p.emplace_back(PW_KEY_MEDIA_CLASS, "Video/Source");
    p.emplace_back(PW_KEY_MEDIA_TYPE, "Video");
    p.emplace_back(PW_KEY_MEDIA_CATEGORY, "Capture");
    p.emplace_back(PW_KEY_MEDIA_ROLE, "Camera");
    p.emplace_back(PW_KEY_NODE_DESCRIPTION, device.localizedName());
    p.emplace_back(PW_KEY_NODE_NICK, device.localizedName());
    p.emplace_back(PW_KEY_MEDIA_NAME, stream.localizedName());
    p.emplace_back("orvane.device.id", device.deviceID().toString());
    p.emplace_back("orvane.stream.name", stream.localizedName());
    p.emplace_back("orvane.stream.id", stream.streamID().toString());
    // A property the source does not report leaves its key out altogether, rather than publishing
    // an empty value.
    if (auto manufacturer = providerProperties.manufacturer()) {
        p.emplace_back(PW_KEY_DEVICE_VENDOR_NAME, *manufacturer);
    }
    if (auto model = deviceProperties.model()) {
        p.emplace_back(PW_KEY_DEVICE_PRODUCT_NAME, *model);
    }
    if (auto transport = deviceProperties.transportType()) {
        p.emplace_back(PW_KEY_DEVICE_BUS, busNameForTransport(*transport));
    }
    return description;
}

}  // namespace orvane::service
