// A client of Orvane Camera (the in-process host playing the client) sees the real camera's
// picture in the frames it receives, and the card again once that camera is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "integration/CaptureTestSupport.h"

namespace orvane {
namespace {

using capturetest::FakeFormat;

using capturetest::Nv12View;

bool showsTheBars(const video::PixelBuffer& frame) {
    return capturetest::showsTheBars(Nv12View::of(frame));
}
bool showsTheCard(const video::PixelBuffer& frame) {
    return capturetest::showsTheCard(Nv12View::of(frame));
}

TEST(CaptureClientTest, SeesTheCameraPictureAndTheCardAgainWhenTheCameraDies) {
    if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    auto camera = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2, "fakecam");
    ASSERT_TRUE(camera->started());
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true));

    std::atomic<int> barsFrames{0};
    std::atomic<int> cardFrames{0};
    std::atomic<bool> cameraGone{false};
    service::InProcessHost host;
    host.setSampleObserver([&](const video::SampleBufferRef& sample) {
        const auto& frame = *sample->imageBuffer();
        if (!cameraGone && showsTheBars(frame)) {
            ++barsFrames;
        }
        if (cameraGone && showsTheCard(frame)) {
            ++cardFrames;
        }
    });
    auto providerSource = std::make_shared<OrvaneCameraExtensionProviderSource>(nullptr);
    host.startService(providerSource->provider);
    capturetest::Access access(*providerSource->deviceSource);

    ASSERT_TRUE(host.startStream());
    EXPECT_TRUE(testing::waitUntil([&] { return barsFrames >= 3; }))
        << "no frame showed the camera's colour bars";

    camera->stop(SIGKILL);
    cameraGone = true;
    // The picture goes stale and the renderer falls back to the card; frames keep coming.
    EXPECT_TRUE(testing::waitUntil([&] { return cardFrames >= 3; }))
        << "the card never came back after the camera died";

    ASSERT_TRUE(host.stopStream());
    access.drainTimerQueue();
    access.drainCaptureQueue();
    EXPECT_EQ(access.latestFrame(), nullptr);
    EXPECT_FALSE(capturetest::captureSession(access));
    EXPECT_TRUE(capturetest::waitForCamera("FakeCam", false));
}

}  // namespace
}  // namespace orvane
