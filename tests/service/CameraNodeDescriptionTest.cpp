// How a device's stream is described to PipeWire: a camera named after the device, the stream's
// identity, and vendor, product and bus only where the sources report them.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "OrvaneCameraExtension/service/CameraNodeDescription.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

// Flattens the description's key and value pairs into a map for lookup by key. A map alone would
// hide a key listed twice, so a failed insert is reported as a test failure; the loop then goes on
// and the first value is the one kept.
std::map<std::string, std::string> propertiesOf(const PipeWireCameraNode::Description& d) {
    std::map<std::string, std::string> properties;
    for (const auto& [key, value] : d.properties) {
        EXPECT_TRUE(properties.emplace(key, value).second) << "repeated: " << key;
    }
    return properties;
}

// A fresh device and stream for each test. Both ids are written in upper case, which lets the
// tests tell where the case is kept and where it is lowered. The optional from fromString is
// dereferenced unchecked, so the literals have to stay valid UUIDs.
struct Published {
    std::shared_ptr<ExtensionDevice> device = ExtensionDevice::create(
        "Orvane Camera", *util::Uuid::fromString("ABCDEF01-2345-4678-9ABC-DEF012345678"),
        std::nullopt, nullptr);
    std::shared_ptr<ExtensionStream> stream = ExtensionStream::create(
        "Orvane Camera Stream", *util::Uuid::fromString("12345678-9ABC-4DEF-8123-456789ABCDEF"),
        StreamDirection::Source, StreamClockType::HostTime, nullptr);
};

// Both property sets are built from empty dictionaries, the case of sources that report nothing.
TEST(CameraNodeDescription, IsAVideoSourceNamedAfterTheDeviceAndStream) {
    Published published;
    const auto description = cameraNodeDescription(*published.device, 0, *published.stream,
                                                   ProviderProperties{PropertyDictionary{}},
                                                   DeviceProperties{PropertyDictionary{}});
    // The node name carries the device id in lower case, and index 0 adds no suffix.
    EXPECT_EQ(description.nodeName, "orvane_camera.abcdef01-2345-4678-9abc-def012345678");
    auto p = propertiesOf(description);
    EXPECT_EQ(p["media.class"], "Video/Source");
    EXPECT_EQ(p["media.role"], "Camera");
    EXPECT_EQ(p["node.description"], "Orvane Camera");
    EXPECT_EQ(p["node.nick"], "Orvane Camera");
    EXPECT_EQ(p["media.name"], "Orvane Camera Stream");
    // Unlike the node name, the id properties keep the upper case form.
    EXPECT_EQ(p["orvane.stream.id"], "12345678-9ABC-4DEF-8123-456789ABCDEF");
    EXPECT_EQ(p["orvane.device.id"], "ABCDEF01-2345-4678-9ABC-DEF012345678");
    // Looked up with contains, because operator[] would insert an empty value and so could not
    // tell a missing key from an empty one.
    for (const char* absent : {"device.vendor.name", "device.product.name", "device.bus"}) {
        EXPECT_FALSE(p.contains(absent)) << absent;
    }
    EXPECT_TRUE(description.formats.empty());
}

// Index 2 appends ".2" to the name that index 0 gives bare, so two streams of one device do not
// share a node name.
TEST(CameraNodeDescription, LaterStreamsOfADeviceGetTheirIndex) {
    Published published;
    EXPECT_EQ(cameraNodeName(*published.device, 2),
              "orvane_camera.abcdef01-2345-4678-9abc-def012345678.2");
}

// The first three fields are what the sources report, the last three what the description must
// then carry. An empty optional among the expected ones means the key must be absent, not present
// with an empty value.
struct Case {
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<uint32_t> transportType;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> bus;
};

class CameraNodeDescriptionFromProperties : public ::testing::TestWithParam<Case> {};

TEST_P(CameraNodeDescriptionFromProperties, CarriesVendorProductAndBus) {
    const auto& c = GetParam();
    Published published;
    ProviderProperties provider{PropertyDictionary{}};
    provider.setManufacturer(c.manufacturer);
    DeviceProperties device{PropertyDictionary{}};
    device.setModel(c.model);
    device.setTransportType(c.transportType);
    auto p = propertiesOf(
        cameraNodeDescription(*published.device, 0, *published.stream, provider, device));
    // Keeps a missing key apart from an empty value: the first gives nullopt, the second an empty
    // string.
    const auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = p.find(key);
        return it == p.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(value("device.vendor.name"), c.vendor);
    EXPECT_EQ(value("device.product.name"), c.product);
    EXPECT_EQ(value("device.bus"), c.bus);
}

INSTANTIATE_TEST_SUITE_P(
    Properties, CameraNodeDescriptionFromProperties,
    ::testing::Values(
        // The camera as it publishes itself: a virtual device.
        Case{"Orvane Labs", "Orvane Camera", kVirtualTransportType, "Orvane Labs", "Orvane Camera",
             "virtual"},
        // Other transports by their code, lower case, padding dropped.
        Case{std::nullopt, std::nullopt, video::fourCharCode("USB "), std::nullopt, std::nullopt,
             "usb"},
        Case{std::nullopt, std::nullopt, video::fourCharCode("PCIe"), std::nullopt, std::nullopt,
             "pcie"},
        Case{"Maker", std::nullopt, std::nullopt, "Maker", std::nullopt, std::nullopt},
        Case{std::nullopt, "Model", std::nullopt, std::nullopt, "Model", std::nullopt}),
    // Named by what is given: the manufacturer, the model and the transport's bus.
    [](const ::testing::TestParamInfo<Case>& param) {
        // GoogleTest needs a distinct name for each row. The two rows with neither maker nor model
        // differ just in their bus, "usb" against "pcie", so the bus has to be part of the name.
        const Case& c = param.param;
        return testing::testName(c.manufacturer.value_or("no maker") + " " +
                                 c.model.value_or("no model") + " " + c.bus.value_or("no bus"));
    });

}  // namespace
}  // namespace orvane::service
