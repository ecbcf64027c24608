// Set-up failures that leave no device or stream stop the process with their message.

#include <gtest/gtest.h>

#include "support/CameraFixture.h"

namespace orvane {
namespace {

// Checks that the camera's sources end the process with a message when set-up cannot go on: the
// host refuses the stream or the device, or a stream's device has a source of another type or none
// at all. Each failing step runs in a death test's child process, so the test process itself
// carries on. The class here serves the last case, as a valid device source of a type the stream
// source does not expect.
class OtherDeviceSource final : public service::ExtensionDeviceSource {
  public:
    service::PropertySet availableProperties() const override { return {}; }
    service::DeviceProperties deviceProperties(const service::PropertySet&) const override {
        return service::DeviceProperties{service::PropertyDictionary{}};
    }
    bool setDeviceProperties(const service::DeviceProperties&) override { return true; }
};

TEST(FatalStopDeathTest, HostRefusingTheStreamStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The refusal is armed inside the death statement, so it exists in the child process alone and
    // cannot be left over for a later test in this one.
    EXPECT_DEATH(
        {
            testing::ScopedEnvironment environment;
            service::ExtensionDevice::failNextAddStreamForTesting({"The stream is not welcome."});
            auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>("Orvane Camera");
        },
        "Failed to add stream: The stream is not welcome\\.");
}

TEST(FatalStopDeathTest, HostRefusingTheDeviceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            testing::ScopedEnvironment environment;
            service::ExtensionProvider::failNextAddDeviceForTesting({"No room for devices."});
            auto source = std::make_shared<OrvaneCameraExtensionProviderSource>(nullptr);
        },
        "Failed to add device: No room for devices\\.");
}

TEST(FatalStopDeathTest, StartOrStopThroughAForeignDeviceSourceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Declared before the device that is given its address, so it is destroyed after it.
    OtherDeviceSource other;
    auto device = service::ExtensionDevice::create(
        "Other", *util::Uuid::fromString("00000000-0000-0000-0000-000000000001"), std::nullopt,
        &other);
    auto detached = service::ExtensionDevice::create(
        "Detached", *util::Uuid::fromString("00000000-0000-0000-0000-000000000002"), std::nullopt,
        nullptr);
    auto format = std::make_shared<const service::ExtensionStreamFormat>(
        video::VideoFormatDescription::create(875704438, 1280, 720), video::MediaTime::make(1, 30),
        video::MediaTime::make(1, 30), std::nullopt);
    const util::Uuid streamID = *util::Uuid::fromString("00000000-0000-0000-0000-000000000003");
    for (const auto& d : {device, detached}) {
        OrvaneCameraExtensionStreamSource stream("Stream", streamID, format, d);
        // It is the child that dies, so the same stream object is still there for the stop check.
        EXPECT_DEATH(stream.startStream(), "Unexpected device source type");
        EXPECT_DEATH(stream.stopStream(), "Unexpected device source type");
    }
}

}  // namespace
}  // namespace orvane
