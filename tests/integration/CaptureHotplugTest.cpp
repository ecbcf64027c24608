// While the virtual camera streams without a webcam, a camera that appears is captured and shown:
// one plugged in after the stream started, and one that vanished and came back. While a webcam
// delivers, another camera appearing changes nothing.

#include <gtest/gtest.h>

#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "integration/CaptureTestSupport.h"
#include "platform/log/SystemLog.h"

namespace orvane {
namespace {

using capturetest::FakeFormat;

// Runs the device source in the in-process host and judges it by the frames a client receives:
// colour bars mean a webcam's picture, the dark card means none. Each test plugs fake cameras in
// or kills them around a running stream, then waits for three new frames of the expected kind.
// Camera processes stay in the fixture until teardown, which ends the stream before it stops them.
class CaptureHotplugTest : public capturetest::InProcessCameraTest<::testing::Test> {
  protected:
    void SetUp() override {
        if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        startInProcessCamera();
    }

    void TearDown() override {
        // Null when SetUp skipped: no service was started.
        if (!access) {
            return;
        }
        EXPECT_TRUE(host.stopStream());
        access->drainTimerQueue();
        access->drainCaptureQueue();
        for (auto& [name, camera] : cameras) {
            camera->stop(SIGTERM);
        }
        // A separate loop because a name can occur twice: a replugged FakeCam would keep the first
        // entry's wait from succeeding until it is stopped too.
        for (auto& [name, camera] : cameras) {
            EXPECT_TRUE(capturetest::waitForCamera(name, false)) << name << " is still listed";
        }
    }

    // Does not wait for discovery. The returned reference survives later calls, since the vector
    // moves only the owning pointers.
    testing::ChildProcess& plugIn(const std::string& name, const std::string& nodeName) {
        cameras.emplace_back(name, capturetest::startFakeCamera(name, FakeFormat::YUY2, nodeName));
        EXPECT_TRUE(cameras.back().second->started());
        return *cameras.back().second;
    }

    std::vector<std::pair<std::string, std::unique_ptr<testing::ChildProcess>>> cameras;
};

TEST_F(CaptureHotplugTest, CameraPluggedInDuringTheStreamIsShownAndASecondOneChangesNothing) {
    log::Capture logs;
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(seesTheCard()) << "no card without a camera";
    // Lets queued capture work finish, so a missing session is not just one still being opened.
    access->drainCaptureQueue();
    EXPECT_FALSE(capturetest::captureSession(*access));
    EXPECT_EQ(
        logs.count(log::Level::Info, "Orvane Camera: no real camera found; rendering caption-only"),
        1u);

    plugIn("FakeCam", "fakecam");
    EXPECT_TRUE(seesTheBars()) << "the camera plugged in during the stream was never shown";
    const auto session = capturetest::captureSession(*access);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->input()->device()->localizedName(), "FakeCam");

    // A second camera while the first one delivers: the same session goes on.
    plugIn("Other Cam", "othercam");
    ASSERT_TRUE(capturetest::waitForCamera("Other Cam", true));
    access->drainCaptureQueue();
    // Compares pointers; the reference held since the first camera rules out a new session at a
    // reused address.
    EXPECT_EQ(capturetest::captureSession(*access), session);
    EXPECT_TRUE(seesTheBars());
}

TEST_F(CaptureHotplugTest, CameraThatVanishesMidStreamIsShownAgainWhenItComesBack) {
    auto& first = plugIn("FakeCam", "fakecam");
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true));
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(seesTheBars());

    first.stop(SIGKILL);
    EXPECT_TRUE(seesTheCard()) << "the card never showed after the camera vanished";

    plugIn("FakeCam", "fakecam");
    EXPECT_TRUE(seesTheBars()) << "the camera that came back was never shown";
}

}  // namespace
}  // namespace orvane
