// Which camera the virtual camera shows, and what a capture start does without a usable one.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"

namespace orvane {

class OrvaneCameraExtensionDeviceSourceTestAccess {
public:
    static capture::CaptureDeviceRef preferredCamera(OrvaneCameraExtensionDeviceSource& s) {
        capture::CaptureDeviceRef camera;
        s._captureQueue->sync([&] { camera = s.preferredCamera(); });
        return camera;
    }
    static void startCapture(OrvaneCameraExtensionDeviceSource& s) {
        s._captureQueue->sync([&] { s.startCaptureIfNeeded(); });
    }
    static void stopCapture(OrvaneCameraExtensionDeviceSource& s) {
        s._captureQueue->sync([&] { s.stopCapture(); });
    }
    static bool hasSession(OrvaneCameraExtensionDeviceSource& s) {
        bool has = false;
        s._captureQueue->sync([&] { has = s._captureSession != nullptr; });
        return has;
    }
    static std::pair<video::PixelBufferRef, double> latestFrame(OrvaneCameraExtensionDeviceSource& s) {
        std::lock_guard guard(s._frameLock);
        return {s._latestFrame, s._latestFrameAt};
    }
};

namespace {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;
using capture::CaptureDeviceType;

constexpr const char* kNoCamera = "Orvane Camera: no real camera found; rendering caption-only";
constexpr const char* kInputFailed = "Orvane Camera: camera input failed: ";
// A node serial no daemon hands out, so an input for it always fails.
constexpr uint64_t kUnknownSerial = ~uint64_t(0);

capture::CaptureDeviceRef camera(const std::string& name,
                                 CaptureDeviceType type = CaptureDeviceType::External) {
    return std::make_shared<const capture::CaptureDevice>(name, name, kUnknownSerial, type);
}

class CameraSelectionTest : public ::testing::Test {
protected:
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source =
        std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
};

TEST_F(CameraSelectionTest, ChoosesTheFirstCameraThatIsNotTheVirtualOne) {
    struct Case {
        const char* what;
        std::vector<capture::CaptureDeviceRef> devices;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {"no camera", {}, std::nullopt},
        {"only the virtual camera", {camera("Orvane Camera")}, std::nullopt},
        {"the name as a substring", {camera("Orvane Camera (2)"), camera("Studio Orvane Camera")}, std::nullopt},
        {"substring skipped, next chosen", {camera("My Orvane Camera Pro"), camera("USB Cam")}, "USB Cam"},
        {"letter case differs", {camera("orvane camera")}, "orvane camera"},
        {"two real cameras", {camera("Cam B"), camera("Cam A")}, "Cam B"},
        {"first in order whatever its type",
         {camera("Orvane Camera"), camera("Phone", CaptureDeviceType::ContinuityCamera),
          camera("Laptop", CaptureDeviceType::BuiltInWideAngleCamera)},
         "Phone"},
    };
    for (const auto& c : cases) {
        capture::ScopedCaptureDeviceListOverride devices(c.devices);
        auto chosen = Access::preferredCamera(*source);
        if (c.chosen) {
            ASSERT_TRUE(chosen) << c.what;
            EXPECT_EQ(chosen->localizedName(), *c.chosen) << c.what;
        } else {
            EXPECT_FALSE(chosen) << c.what;
        }
    }
}

TEST_F(CameraSelectionTest, NoRealCameraLogsOncePerStartAndBuildsNoSession) {
    capture::ScopedCaptureDeviceListOverride devices({camera("Orvane Camera")});
    log::Capture logs;
    for (size_t start = 1; start <= 3; ++start) {
        Access::startCapture(*source);
        EXPECT_EQ(logs.count(log::Level::Info, kNoCamera), start);
        EXPECT_FALSE(Access::hasSession(*source));
    }
    EXPECT_EQ(logs.entries().size(), 3u);
}

TEST_F(CameraSelectionTest, CameraThatCannotBeOpenedLogsTheErrorAndBuildsNoSession) {
    capture::ScopedCaptureDeviceListOverride devices({camera("Gone Cam")});
    log::Capture logs;
    Access::startCapture(*source);
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::Level::Error);
    ASSERT_TRUE(entries[0].message.starts_with(kInputFailed)) << entries[0].message;
    EXPECT_GT(entries[0].message.size(), std::string(kInputFailed).size()) << "no description";
    EXPECT_FALSE(Access::hasSession(*source));
}

TEST_F(CameraSelectionTest, StoreKeepsTheLatestFrameUntilStopThenOnlyItsTime) {
    auto description = video::VideoFormatDescription::create(video::kPixelFormat32BGRA, 64, 36);
    auto makeSample = [&] {
        return video::SampleBuffer::createForImageBuffer(
            video::PixelBuffer::create(64, 36, video::kPixelFormat32BGRA), true, description, {});
    };
    capture::CaptureOutput output;
    capture::CaptureConnection connection;

    auto first = makeSample();
    auto second = makeSample();
    source->captureOutput(output, first, connection);
    const double firstAt = Access::latestFrame(*source).second;
    source->captureOutput(output, second, connection);
    auto [frame, at] = Access::latestFrame(*source);
    EXPECT_EQ(frame, second->imageBuffer()) << "the store holds the buffer itself, not a copy";
    EXPECT_GE(at, firstAt);
    EXPECT_GT(at, 0.0);

    // A sample without a picture leaves the store alone.
    source->captureOutput(output, nullptr, connection);
    EXPECT_EQ(Access::latestFrame(*source).first, second->imageBuffer());

    // A stop without a session still empties the picture and keeps the time.
    Access::stopCapture(*source);
    auto [afterStop, afterStopAt] = Access::latestFrame(*source);
    EXPECT_EQ(afterStop, nullptr);
    EXPECT_EQ(afterStopAt, at);
}

}  // namespace
}  // namespace orvane
