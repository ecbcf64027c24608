// What the capture stream negotiates with a webcam that offers several formats, on the test
// session's PipeWire: the choice CaptureFormatChoice.h describes, seen in what PipeWire fixed and
// in the picture the camera stores.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "integration/CaptureTestSupport.h"
#include "platform/capture/CaptureFormatChoice.h"
#include "support/MultiFormatCamera.h"
#include "support/Nv12.h"

namespace orvane {
namespace {

using capture::RawPixelFormat;
using capturetest::Access;

constexpr auto offer = testing::offeredFormat;

struct Case {
    const char* name;
    std::vector<capture::OfferedFormat> offered;
    RawPixelFormat expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CaptureFormatNegotiation : public ::testing::TestWithParam<Case> {};

TEST_P(CaptureFormatNegotiation, TakesTheFormatTheChoiceGives) {
    if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const Case& c = GetParam();
    const auto expected =
        capture::chooseCaptureFormat(c.offered, capture::CaptureSize::Prefer1280x720);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->format, c.expected);

    testing::MultiFormatCamera camera("USB Webcam", "usbwebcam", c.offered);
    ASSERT_TRUE(camera.started());
    ASSERT_TRUE(capturetest::waitForCamera("USB Webcam", true)) << "the webcam never appeared";

    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    Access access(*source);
    capturetest::startCapture(access);
    ASSERT_TRUE(capturetest::captureSession(access));

    ASSERT_TRUE(testing::waitUntil([&] { return camera.negotiated().has_value(); }))
        << "the capture never negotiated a format";
    const auto negotiated = *camera.negotiated();
    EXPECT_EQ(negotiated.format, expected->format);
    EXPECT_EQ(negotiated.width, expected->width);
    EXPECT_EQ(negotiated.height, expected->height);
    EXPECT_EQ(uint64_t(negotiated.rate.num) * expected->rate.denom,
              uint64_t(expected->rate.num) * negotiated.rate.denom);

    // The picture shows the colour the webcam sends in that format.
    ASSERT_TRUE(testing::waitUntil([&] { return access.latestFrame() != nullptr; }))
        << "no picture arrived";
    const auto picture = access.latestFrame();
    ASSERT_EQ(picture->width(), 1280u);
    const testing::Rgb got = testing::Nv12View::of(*picture).pixel(640, 360);
    const testing::Rgb want = testing::MultiFormatCamera::colourOf(c.expected);
    EXPECT_NEAR(got.r, want.r, 12);
    EXPECT_NEAR(got.g, want.g, 12);
    EXPECT_NEAR(got.b, want.b, 12);

    capturetest::stopCapture(access);
}

const Case kCases[] = {
    // What USB 2 webcams list: YUYV at 1280x720 only at 10 fps, MJPEG at 30.
    {"usb2_webcam_mjpeg_at_30",
     {offer(RawPixelFormat::YUY2, 640, 480, {30, 15}),
      offer(RawPixelFormat::YUY2, 1280, 720, {10, 5}),
      offer(RawPixelFormat::MJPG, 1280, 720, {30, 15}),
      offer(RawPixelFormat::MJPG, 640, 480, {30})},
     RawPixelFormat::MJPG},
    {"with_nv12_at_30",
     {offer(RawPixelFormat::YUY2, 640, 480, {30, 15}),
      offer(RawPixelFormat::YUY2, 1280, 720, {10, 5}),
      offer(RawPixelFormat::MJPG, 1280, 720, {30, 15}),
      offer(RawPixelFormat::NV12, 1280, 720, {30})},
     RawPixelFormat::NV12},
    // The frame's own layout over YUYV, whichever the webcam lists first.
    {"nv12_over_yuyv_listed_first",
     {offer(RawPixelFormat::YUY2, 1280, 720, {30}), offer(RawPixelFormat::NV12, 1280, 720, {30})},
     RawPixelFormat::NV12},
    // 30 fps, not the 60 the webcam lists first.
    {"mjpeg_at_30_not_60",
     {offer(RawPixelFormat::MJPG, 1280, 720, {60, 30})},
     RawPixelFormat::MJPG},
    {"yuyv_and_mjpeg_at_30",
     {offer(RawPixelFormat::MJPG, 1280, 720, {60, 30}),
      offer(RawPixelFormat::YUY2, 1280, 720, {30})},
     RawPixelFormat::YUY2},
};

INSTANTIATE_TEST_SUITE_P(Webcams, CaptureFormatNegotiation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace orvane
