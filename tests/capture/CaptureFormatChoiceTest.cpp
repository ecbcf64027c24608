// Which of a camera's formats capture takes: a table of cameras as they list their formats
// (what USB webcams, GStreamer and the kernel's vivid driver publish) and what the capture stream
// negotiates with each.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureFormatChoice.h"
#include "support/MultiFormatCamera.h"

namespace orvane::capture {
namespace {

using F = RawPixelFormat;

constexpr auto offer = testing::offeredFormat;

// Builds an offer whose rates list holds only the default, with the span given by minRate and
// maxRate. For the 1 to 60 range defaulting to 60, 30 fps appears nowhere in the list, so a choice
// that reads only the list cannot pass that row.
OfferedFormat rateRange(F format, uint32_t width, uint32_t height, uint32_t defaultFps,
                        uint32_t minFps, uint32_t maxFps) {
    OfferedFormat o;
    o.format = format;
    o.width = width;
    o.height = height;
    o.rates = {{defaultFps, 1}};
    o.minRate = FrameRate{minFps, 1};
    o.maxRate = FrameRate{maxFps, 1};
    return o;
}

// The fps is a whole number; the chosen rate is a fraction and is compared with it by multiplying
// out the denominator.
struct Expected {
    F format;
    uint32_t width;
    uint32_t height;
    uint32_t fps;
};

// An empty expected means that nothing may be chosen. captureSize stands last and has a default,
// so a row names it only when it wants something other than 1280x720.
struct Case {
    std::string name;
    std::vector<OfferedFormat> offered;
    std::optional<Expected> expected;
    CaptureSize captureSize = CaptureSize::Prefer1280x720;
};

// The rows fix an order of precedence: first 1280x720 over other sizes, then 25 fps or more over
// slower rates, then the pixel format, and last the rate within the winning offer. A change that
// swaps two of these steps shows up in the row that sets them against each other.
TEST(CaptureFormatChoiceTest, TakesTheFormatTheTableGives) {
    // A USB 2 webcam: YUYV at 1280x720 only at 10 fps, 30 fps at that size only as MJPEG.
    const std::vector<OfferedFormat> usb2{
        offer(F::YUY2, 640, 480, {30, 15}), offer(F::YUY2, 1280, 720, {10, 5}),
        offer(F::MJPG, 1280, 720, {30, 15}), offer(F::MJPG, 640, 480, {30, 15})};
    // A copy, because the first row still needs the list without NV12. NV12 goes in last, so its
    // win cannot come from its place in the list.
    std::vector<OfferedFormat> usb2WithNv12 = usb2;
    usb2WithNv12.push_back(offer(F::NV12, 1280, 720, {30}));

    // Where the camera's order should not matter, the rows list the losing format first, as with
    // I420 before YUYV. Where it should matter, they do the reverse: rates of 15, 60 and 50 give
    // 60, the first one at 25 or above, although 50 is closer to 30. In the last row the default
    // size gives YUYV at 640x480, since it is listed first, even though NV12 at 1280x720 is on
    // offer.
    const Case cases[] = {
        {"usb2 webcam: MJPEG at 30 fps over YUYV at 10", usb2, Expected{F::MJPG, 1280, 720, 30}},
        {"with NV12 at 30 fps as well: NV12", usb2WithNv12, Expected{F::NV12, 1280, 720, 30}},
        {"YUYV and MJPEG both at 30 fps: YUYV, no decoding",
         {offer(F::MJPG, 1280, 720, {30}), offer(F::YUY2, 1280, 720, {30})},
         Expected{F::YUY2, 1280, 720, 30}},
        {"I420 and YUYV at 30 fps: YUYV, whatever the camera's order",
         {offer(F::I420, 1280, 720, {30}), offer(F::YUY2, 1280, 720, {30})},
         Expected{F::YUY2, 1280, 720, 30}},
        {"MJPEG and BGRx at 30 fps: MJPEG, no RGB",
         {offer(F::BGRx, 1280, 720, {30}), offer(F::MJPG, 1280, 720, {30})},
         Expected{F::MJPG, 1280, 720, 30}},
        {"60 fps listed first: 30 fps",
         {offer(F::MJPG, 1280, 720, {60, 30, 15})},
         Expected{F::MJPG, 1280, 720, 30}},
        {"no 30 fps: the camera's first rate of 25 or more",
         {offer(F::MJPG, 1280, 720, {15, 60, 50})},
         Expected{F::MJPG, 1280, 720, 60}},
        {"25 fps YUYV over 60 fps MJPEG: the rate band first, then the format",
         {offer(F::MJPG, 1280, 720, {60}), offer(F::YUY2, 1280, 720, {25})},
         Expected{F::YUY2, 1280, 720, 25}},
        {"only slow at 1280x720: the size before the rate",
         {offer(F::YUY2, 640, 480, {30}), offer(F::YUY2, 1280, 720, {10})},
         Expected{F::YUY2, 1280, 720, 10}},
        {"a range of rates is fixed to 30 fps",
         {rateRange(F::NV12, 1280, 720, 60, 1, 60)},
         Expected{F::NV12, 1280, 720, 30}},
        {"a range below 25 fps: its default",
         {rateRange(F::NV12, 1280, 720, 15, 1, 20)},
         Expected{F::NV12, 1280, 720, 15}},
        {"no 1280x720: raw at another size, in the camera's order",
         {offer(F::MJPG, 640, 480, {30}), offer(F::YUY2, 640, 480, {30}),
          offer(F::NV12, 320, 240, {30})},
         Expected{F::YUY2, 640, 480, 30}},
        {"no 1280x720: 30 fps MJPEG over 5 fps YUYV",
         {offer(F::YUY2, 1920, 1080, {5}), offer(F::MJPG, 1920, 1080, {30})},
         Expected{F::MJPG, 1920, 1080, 30}},
        {"a size beyond what capture takes is passed over",
         {offer(F::YUY2, 8192, 4320, {30}), offer(F::YUY2, 640, 480, {30})},
         Expected{F::YUY2, 640, 480, 30}},
        {"nothing offered", {}, std::nullopt},
        {"for the camera's default size: the camera's first raw format at its own size",
         usb2WithNv12, Expected{F::YUY2, 640, 480, 30}, CaptureSize::CameraDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = chooseCaptureFormat(c.offered, c.captureSize);
        // Checked before either optional is dereferenced. When both are empty the row is done, and
        // the continue below skips the field checks.
        ASSERT_EQ(chosen.has_value(), c.expected.has_value());
        if (!chosen) {
            continue;
        }
        EXPECT_EQ(chosen->format, c.expected->format);
        EXPECT_EQ(chosen->width, c.expected->width);
        EXPECT_EQ(chosen->height, c.expected->height);
        // Compares num/denom with fps without dividing: 30/1 gives 30 == 30 * 1, while 30000/1001
        // would fail as 30000 against 30030.
        EXPECT_EQ(chosen->rate.num, c.expected->fps * chosen->rate.denom);
        // The index has to refer to the list as the caller passed it, since it is used here to
        // look the offer up again. An index into a sorted or filtered copy would usually land on
        // another format.
        const auto& taken = c.offered[chosen->offeredIndex];
        EXPECT_EQ(taken.format, chosen->format);
    }
}

// The stream's params: every format the converter takes appears at 1280x720 before any other size,
// and an offer that fits no param is never taken.
TEST(CaptureFormatChoiceTest, PreferencesListTheFrameSizeFirstAndEveryFormat) {
    const auto preferences = captureFormatPreferences(CaptureSize::Prefer1280x720);
    ASSERT_FALSE(preferences.empty());
    // Stays true once a preference without a size has been seen, so a fixed size after that point
    // fails wherever it stands in the list.
    bool anySize = false;
    for (const auto& preference : preferences) {
        ASSERT_FALSE(preference.formats.empty());
        if (!preference.size) {
            anySize = true;
        } else {
            EXPECT_FALSE(anySize) << "a fixed size after any size";
            EXPECT_EQ(preference.size->width, 1280u);
            EXPECT_EQ(preference.size->height, 720u);
        }
        // The first format decides what the whole preference must be: all MJPEG or all raw.
        // Reading front() relies on the non-empty check above.
        const bool mjpg = preference.formats.front() == F::MJPG;
        for (F format : preference.formats) {
            EXPECT_EQ(format == F::MJPG, mjpg) << "MJPEG and raw formats in one param";
        }
    }
    // Each format is offered alone at the preferred size and rate, so no better offer can hide one
    // that the preferences leave out.
    for (F format : {F::YUY2, F::NV12, F::I420, F::MJPG, F::BGRx, F::RGBx, F::BGRA, F::RGBA}) {
        const auto chosen =
            chooseCaptureFormat({offer(format, 1280, 720, {30})}, CaptureSize::Prefer1280x720);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->format, format);
    }
}

}  // namespace
}  // namespace orvane::capture
