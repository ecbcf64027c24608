// How PipeWire's node properties map to camera types and display names.

#include <gtest/gtest.h>

#include "platform/capture/CaptureDevice.h"

namespace orvane::capture {
namespace {

using Properties = std::map<std::string, std::string>;

// Each row gives only the properties that matter to it. With no properties at all the answer is
// External, so Internal and Network need positive evidence. The last row has two properties that
// disagree, and the phone form factor must win over the usb bus. Bus info counts by its prefix,
// and the PCI one is written in capitals there, unlike the device.bus value.
TEST(CaptureDeviceTypeTest, MapsNodePropertiesToTypes) {
    struct Case {
        Properties properties;
        CaptureDeviceType type;
    };
    const std::vector<Case> cases = {
        {{}, CaptureDeviceType::External},
        {{{"device.bus", "usb"}}, CaptureDeviceType::External},
        {{{"api.v4l2.cap.bus_info", "usb-0000:00:14.0-1"}}, CaptureDeviceType::External},
        {{{"device.form-factor", "internal"}}, CaptureDeviceType::Internal},
        {{{"device.bus", "pci"}}, CaptureDeviceType::Internal},
        {{{"api.v4l2.cap.bus_info", "PCI:0000:00:05.0"}}, CaptureDeviceType::Internal},
        {{{"api.v4l2.cap.bus_info", "platform:qcom-camss"}}, CaptureDeviceType::Internal},
        {{{"api.libcamera.location", "front"}}, CaptureDeviceType::Internal},
        {{{"api.libcamera.location", "external"}}, CaptureDeviceType::External},
        {{{"device.bus", "network"}}, CaptureDeviceType::Network},
        {{{"device.form-factor", "phone"}, {"device.bus", "usb"}}, CaptureDeviceType::Network},
    };
    for (const auto& c : cases) {
        // Names the failing row by its properties. The map keeps its keys sorted, so device.bus is
        // printed before device.form-factor; for the empty row the text is empty.
        std::string text;
        for (const auto& [key, value] : c.properties) {
            text += key + "=" + value + " ";
        }
        EXPECT_EQ(deviceTypeForNodeProperties(c.properties), c.type) << text;
    }
}

// Each check drops the property that won the one before, so the next in line has to take over.
TEST(CaptureDeviceTypeTest, DisplayNamePrefersDescriptionThenNickThenName) {
    EXPECT_EQ(displayNameForNodeProperties({{"node.description", "HD Webcam"},
                                            {"node.nick", "cam"},
                                            {"node.name", "v4l2_input.usb"}}),
              "HD Webcam");
    EXPECT_EQ(displayNameForNodeProperties({{"node.nick", "cam"}, {"node.name", "v4l2_input.usb"}}),
              "cam");
    EXPECT_EQ(displayNameForNodeProperties({{"node.name", "v4l2_input.usb"}}), "v4l2_input.usb");
}

TEST(CaptureAuthorizationTest, OutsideASandboxCamerasAreAuthorised) {
    EXPECT_EQ(CaptureDevice::cameraAccessForMediaType(MediaType::Video), CameraAccess::Granted);
}

}  // namespace
}  // namespace orvane::capture
