// Which camera the virtual camera shows, and what a capture start does without a usable one.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "support/DeviceSourceTestAccess.h"

namespace orvane {

namespace {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;
using capture::CaptureDeviceType;

// The log text tells apart the two ways a start ends without a session: no camera was chosen, or
// one was chosen but its input could not be made. Both are compared with what the device source
// logs, so a change of wording there has to be made here too.
constexpr const char* kNoCamera = "Orvane Camera: no real camera found; rendering caption-only";
// Only the start of the message; the description of the failure follows it.
constexpr const char* kInputFailed = "Orvane Camera: camera input failed: ";
// A node serial no daemon hands out, so an input for it always fails.
constexpr uint64_t kUnknownSerial = ~uint64_t(0);

// The name fills both string arguments, so devices in one list need different names to be told
// apart.
capture::CaptureDeviceRef camera(const std::string& name,
                                 CaptureDeviceType type = CaptureDeviceType::External) {
    return std::make_shared<const capture::CaptureDevice>(name, name, kUnknownSerial, type);
}

// Each helper runs its step on the capture queue and waits for it, so capture state is touched on
// its own queue and has settled when the helper returns. It also keeps the by-reference captures
// of local variables valid.
class CameraSelectionTest : public ::testing::Test {
  protected:
    capture::CaptureDeviceRef preferredCamera() {
        capture::CaptureDeviceRef chosen;
        access.captureQueue().sync([&] { chosen = access.preferredCamera(); });
        return chosen;
    }
    void startCapture() {
        // Calls the capture start directly, without a stream start, so no client has to be
        // streaming.
        access.captureQueue().sync([&] { access.startCaptureIfNeeded(); });
    }
    void stopCapture() {
        access.captureQueue().sync([&] { access.stopCapture(); });
    }
    bool hasSession() {
        bool has = false;
        access.captureQueue().sync([&] { has = access.captureSession() != nullptr; });
        return has;
    }

    // Declared before access, which is built from *source and needs it to exist already.
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source =
        std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    Access access{*source};
};

TEST_F(CameraSelectionTest, ChoosesTheFirstCameraThatIsNotTheVirtualOne) {
    struct Case {
        const char* what;
        std::vector<capture::CaptureDeviceRef> devices;
        // Empty when no camera may be chosen.
        std::optional<std::string> chosen;
    };
    // The rows fix the rule: a camera is passed over if its name contains "Orvane Camera"
    // anywhere, compared with letter case. "My Orvane Camera Pro" is skipped and "orvane camera"
    // is taken. Among the rest the list's order decides, neither name nor type: "Cam B" wins over
    // "Cam A" because it comes first.
    const std::vector<Case> cases = {
        {"no camera", {}, std::nullopt},
        {"only the virtual camera", {camera("Orvane Camera")}, std::nullopt},
        {"the name as a substring",
         {camera("Orvane Camera (2)"), camera("Studio Orvane Camera")},
         std::nullopt},
        {"substring skipped, next chosen",
         {camera("My Orvane Camera Pro"), camera("USB Cam")},
         "USB Cam"},
        {"letter case differs", {camera("orvane camera")}, "orvane camera"},
        {"two real cameras", {camera("Cam B"), camera("Cam A")}, "Cam B"},
        {"first in order whatever its type",
         {camera("Orvane Camera"), camera("Phone", CaptureDeviceType::ContinuityCamera),
          camera("Laptop", CaptureDeviceType::BuiltInWideAngleCamera)},
         "Phone"},
    };
    for (const auto& c : cases) {
        // Replaces the device list for this row only; the override ends with the loop's turn.
        capture::ScopedCaptureDeviceListOverride devices(c.devices);
        auto chosen = preferredCamera();
        if (c.chosen) {
            // Stops here on a null camera, because the next line dereferences it.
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
        startCapture();
        // The log keeps growing across the loop, so start number n must find exactly n messages.
        // No session is left behind, and each later start searches again.
        EXPECT_EQ(logs.count(log::Level::Info, kNoCamera), start);
        EXPECT_FALSE(hasSession());
    }
    // Three starts and three entries in total: nothing else was logged at any level.
    EXPECT_EQ(logs.entries().size(), 3u);
}

TEST_F(CameraSelectionTest, CameraThatCannotBeOpenedLogsTheErrorAndBuildsNoSession) {
    // The name passes the selection, so the start gets as far as opening the input, which fails on
    // the unknown serial.
    capture::ScopedCaptureDeviceListOverride devices({camera("Gone Cam")});
    log::Capture logs;
    startCapture();
    const auto entries = logs.entries();
    // Has to stop the test on failure, since entries[0] is read next.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::Level::Error);
    ASSERT_TRUE(entries[0].message.starts_with(kInputFailed)) << entries[0].message;
    // Longer than the prefix means that some description was appended, whatever its wording.
    EXPECT_GT(entries[0].message.size(), std::string(kInputFailed).size()) << "no description";
    EXPECT_FALSE(hasSession());
}

TEST_F(CameraSelectionTest, StoreKeepsTheLatestFrameUntilStopThenOnlyItsTime) {
    auto description = video::VideoFormatDescription::create(video::kPixelFormat32BGRA, 64, 36);
    // Makes a new pixel buffer on each call, so comparing buffers shows which sample is in the
    // store.
    auto makeSample = [&] {
        return video::SampleBuffer::createForImageBuffer(
            video::PixelBuffer::create(64, 36, video::kPixelFormat32BGRA), true, description, {});
    };
    capture::CaptureOutput output;
    capture::CaptureConnection connection;

    auto first = makeSample();
    auto second = makeSample();
    source->captureOutput(output, first, connection);
    const double firstAt = access.latestFrameAt();
    source->captureOutput(output, second, connection);
    const auto frame = access.latestFrame();
    const double at = access.latestFrameAt();
    EXPECT_EQ(frame, second->imageBuffer()) << "the store holds the buffer itself, not a copy";
    // Not strictly greater: two stores close together may read the same clock value.
    EXPECT_GE(at, firstAt);
    EXPECT_GT(at, 0.0);

    // A sample without a picture leaves the store alone.
    source->captureOutput(output, nullptr, connection);
    EXPECT_EQ(access.latestFrame(), second->imageBuffer());

    // A stop without a session still empties the picture and keeps the time.
    stopCapture();
    EXPECT_EQ(access.latestFrame(), nullptr);
    // Exactly equal, so the stop neither clears the time nor stamps a new one.
    EXPECT_EQ(access.latestFrameAt(), at);
}

}  // namespace
}  // namespace orvane
