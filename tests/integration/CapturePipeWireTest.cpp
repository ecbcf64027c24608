// Capture from a fake camera on the test session's PipeWire, through the device source.

#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/CaptureTestSupport.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"
#include "support/Nv12.h"

namespace orvane {
namespace {

using capturetest::Access;
using capturetest::FakeFormat;

constexpr const char* kNoCamera = "Orvane Camera: no real camera found; rendering caption-only";

struct Bgr {
    int b, g, r;
};

// videotestsrc's SMPTE pattern: the top two thirds hold seven equal bars at full intensity
// (white, yellow, cyan, green, magenta, red, blue). The tolerance covers the camera's YUV
// rounding and JPEG; it is far below the distance between any two bars.
constexpr Bgr kBars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                         {255, 0, 255},   {0, 0, 255},   {255, 0, 0}};
constexpr int kTolerance = 40;

Bgr pixelAt(const video::PixelBuffer& buffer, size_t x, size_t y) {
    const uint8_t* p = buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2]};
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
        access = std::make_unique<Access>(*source);
    }

    // The next test must not find this test's cameras still listed.
    void TearDown() override {
        if (access) {
            capturetest::stopCapture(*access);
        }
        for (auto& camera : cameras) {
            camera->stop(SIGTERM);
        }
        for (const auto& name : cameraNames) {
            EXPECT_TRUE(capturetest::waitForCamera(name, false)) << name << " is still listed";
        }
    }

    // Starts a fake camera and waits until discovery lists it.
    testing::ChildProcess& fakeCamera(const std::string& name, FakeFormat format,
                                      const std::string& nodeName) {
        cameras.push_back(capturetest::startFakeCamera(name, format, nodeName));
        cameraNames.push_back(name);
        EXPECT_TRUE(cameras.back()->started());
        EXPECT_TRUE(capturetest::waitForCamera(name, true)) << name << " never appeared";
        return *cameras.back();
    }

    bool frameArrived() { return access->latestFrame() != nullptr; }

    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source;
    std::unique_ptr<Access> access;
    std::vector<std::unique_ptr<testing::ChildProcess>> cameras;
    std::vector<std::string> cameraNames;
};

class CaptureFormatTest : public CaptureTest, public ::testing::WithParamInterface<FakeFormat> {};

// YUV cameras' pictures (YUY2, NV12, MJPG) are stored already fitted to the frame: NV12 of its
// size.
TEST_P(CaptureFormatTest, DeliversTheCameraPictureFittedToTheFrame) {
    // The virtual camera's own node is listed first and must be passed over.
    fakeCamera(kDeviceLocalizedName, FakeFormat::YUY2, "orvane-own");
    fakeCamera("FakeCam", GetParam(), "fakecam");

    auto chosen = capturetest::preferredCamera(*access);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->localizedName(), "FakeCam");

    const double before = video::currentMediaTime();
    capturetest::startCapture(*access);
    ASSERT_TRUE(capturetest::captureSession(*access));
    ASSERT_TRUE(testing::waitUntil([&] { return frameArrived(); })) << "no frame arrived";

    const auto picture = access->latestFrame();
    const double at = access->latestFrameAt();
    ASSERT_EQ(picture->pixelFormat(), video::kPixelFormatNV12);
    EXPECT_EQ(picture->width(), 1280u);
    EXPECT_EQ(picture->height(), 720u);
    const auto frame = testing::decodeNV12(*picture);
    EXPECT_GE(at, before);
    EXPECT_LE(at, video::currentMediaTime());
    const size_t barWidth = 1280 / 7;
    for (size_t bar = 0; bar < 7; ++bar) {
        const Bgr got = pixelAt(*frame, bar * barWidth + barWidth / 2, 720 / 4);
        const Bgr& want = kBars[bar];
        EXPECT_NEAR(got.b, want.b, kTolerance) << "bar " << bar;
        EXPECT_NEAR(got.g, want.g, kTolerance) << "bar " << bar;
        EXPECT_NEAR(got.r, want.r, kTolerance) << "bar " << bar;
        EXPECT_EQ(frame->baseAddressOfPlane(0)[(720 / 4) * frame->bytesPerRow() + 3], 255);
    }

    // Frames keep coming and replace each other.
    ASSERT_TRUE(testing::waitUntil([&] { return access->latestFrameAt() > at; }));
    capturetest::stopCapture(*access);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureFormatTest,
                         ::testing::Values(FakeFormat::YUY2, FakeFormat::NV12, FakeFormat::MJPG),
                         [](const auto& paramInfo) {
                             switch (paramInfo.param) {
                                 case FakeFormat::YUY2:
                                     return "YUY2";
                                 case FakeFormat::NV12:
                                     return "NV12";
                                 case FakeFormat::MJPG:
                                     return "MJPG";
                             }
                             return "unknown";
                         });

TEST_F(CaptureTest, StartWhileCapturingKeepsTheOneSession) {
    fakeCamera("FakeCam", FakeFormat::YUY2, "fakecam");
    log::Capture logs;
    capturetest::startCapture(*access);
    auto first = capturetest::captureSession(*access);
    ASSERT_TRUE(first);
    capturetest::startCapture(*access);
    EXPECT_EQ(capturetest::captureSession(*access), first);
    capturetest::stopCapture(*access);
    // The user learns once which webcam the picture comes from.
    EXPECT_EQ(logs.count(log::Level::Info, "Orvane Camera: using the camera \"FakeCam\""), 1u);
}

TEST_F(CaptureTest, StopEmptiesTheLatestFrameAndKeepsItsTime) {
    fakeCamera("FakeCam", FakeFormat::YUY2, "fakecam");
    capturetest::startCapture(*access);
    ASSERT_TRUE(testing::waitUntil([&] { return frameArrived(); }));

    capturetest::stopCapture(*access);
    const auto frame = access->latestFrame();
    const double at = access->latestFrameAt();
    EXPECT_EQ(frame, nullptr);
    EXPECT_GT(at, 0.0);
    EXPECT_FALSE(capturetest::captureSession(*access));

    // Nothing that was on its way when the stop ran lands in the store afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(access->latestFrame(), nullptr);
    EXPECT_EQ(access->latestFrameAt(), at);
}

TEST_F(CaptureTest, VanishedCameraLeavesAStalePictureAndTheNextStartFindsNone) {
    // This camera's own output is present too: the capture stream must not be moved onto it
    // when the real camera goes (that would show the camera its own picture, forever).
    fakeCamera(kDeviceLocalizedName, FakeFormat::YUY2, "orvane-own");
    auto& camera = fakeCamera("FakeCam", FakeFormat::YUY2, "fakecam");
    capturetest::startCapture(*access);
    ASSERT_TRUE(testing::waitUntil([&] { return frameArrived(); }));

    camera.stop(SIGKILL);
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", false));
    // The store stops being refreshed: two reads some frames apart show the same arrival time.
    double last = access->latestFrameAt();
    ASSERT_TRUE(testing::waitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double now = access->latestFrameAt();
        const bool still = now == last;
        last = now;
        return still;
    }));
    EXPECT_TRUE(capturetest::captureSession(*access));

    // Stopping a session whose camera is gone returns; the next start finds no camera.
    log::Capture logs;
    capturetest::stopCapture(*access);
    capturetest::startCapture(*access);
    EXPECT_EQ(logs.count(log::Level::Info, kNoCamera), 1u);
    EXPECT_FALSE(capturetest::captureSession(*access));

    // A camera that comes back is found by the next start.
    fakeCamera("FakeCam", FakeFormat::YUY2, "fakecam");
    capturetest::startCapture(*access);
    EXPECT_TRUE(testing::waitUntil([&] { return frameArrived(); }));
    capturetest::stopCapture(*access);
}

TEST_F(CaptureTest, OnlyTheVirtualCameraMeansNoSessionAndOneMessagePerStart) {
    fakeCamera("Orvane Camera", FakeFormat::YUY2, "orvane-own");
    log::Capture logs;
    for (int start = 1; start <= 2; ++start) {
        capturetest::startCapture(*access);
        EXPECT_EQ(logs.count(log::Level::Info, kNoCamera), size_t(start));
        EXPECT_FALSE(capturetest::captureSession(*access));
    }
    EXPECT_EQ(access->latestFrame(), nullptr);
}

}  // namespace
}  // namespace orvane
