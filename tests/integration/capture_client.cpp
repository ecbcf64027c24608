// A client of Orvane Camera (the in-process host playing the client) sees the real camera's
// picture in the frames it receives, and the card again once that camera is gone.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "integration/CaptureTestSupport.h"

namespace orvane {
namespace {

using capturetest::FakeFormat;

struct Rgb {
    double r, g, b;
};

// One pixel of an NV12 (video range, BT.601) frame as RGB; row 0 is the top of the picture.
Rgb pixelOf(const video::PixelBuffer& frame, size_t x, size_t y) {
    const double luma = frame.baseAddressOfPlane(0)[y * frame.bytesPerRowOfPlane(0) + x];
    const uint8_t* chroma =
        frame.baseAddressOfPlane(1) + (y / 2) * frame.bytesPerRowOfPlane(1) + (x / 2) * 2;
    const double yy = 1.164 * (luma - 16);
    const double u = chroma[0] - 128.0;
    const double v = chroma[1] - 128.0;
    return {yy + 1.596 * v, yy - 0.813 * v - 0.391 * u, yy + 2.018 * u};
}

bool near(const Rgb& got, const Rgb& want) {
    constexpr double kTolerance = 48;
    return std::fabs(got.r - want.r) < kTolerance && std::fabs(got.g - want.g) < kTolerance &&
           std::fabs(got.b - want.b) < kTolerance;
}

// Where the SMPTE bars of a 1280x720 camera picture, shown at scale 1, lie in the frame.
constexpr size_t kBarWidth = 1280 / 7;
constexpr size_t kBarRow = 720 / 4;

bool showsTheBars(const video::PixelBuffer& frame) {
    const Rgb white{255, 255, 255}, yellow{255, 255, 0}, cyan{0, 255, 255}, blue{0, 0, 255};
    return near(pixelOf(frame, kBarWidth / 2, kBarRow), white) &&
           near(pixelOf(frame, kBarWidth * 3 / 2, kBarRow), yellow) &&
           near(pixelOf(frame, kBarWidth * 5 / 2, kBarRow), cyan) &&
           near(pixelOf(frame, kBarWidth * 13 / 2, kBarRow), blue);
}

// The card's dark background where the bars were.
bool showsTheCard(const video::PixelBuffer& frame) {
    const Rgb dark{10, 10, 15};
    return near(pixelOf(frame, kBarWidth / 2, kBarRow), dark) &&
           near(pixelOf(frame, kBarWidth * 3 / 2, kBarRow), dark) &&
           near(pixelOf(frame, kBarWidth * 13 / 2, kBarRow), dark);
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
    EXPECT_TRUE(capturetest::eventually([&] { return barsFrames >= 3; }))
        << "no frame showed the camera's colour bars";

    camera->stop(SIGKILL);
    cameraGone = true;
    // The picture goes stale and the renderer falls back to the card; frames keep coming.
    EXPECT_TRUE(capturetest::eventually([&] { return cardFrames >= 3; }))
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
