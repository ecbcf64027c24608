/*
 * Checks three independent utilities: UUID parsing and printing, agreement between the two ways of
 * reading media time, and the checks made when an image is wrapped in a sample buffer. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/util/Uuid.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"
#include "platform/video/SampleBuffer.h"

namespace orvane {
namespace {

TEST(Uuid, ParsesTheCanonicalFormOnly) {
    struct Case {
        const char* text;
        // Output is upper case whatever the input's case: "5d2e..." comes back as "5D2E...".
        const char* canonical;  // nullptr: rejected
    };
    // The rejected rows cover empty text, missing hyphens, a non-hex final digit (G), an
    // underscore for the last hyphen, and one digit too many.
    const Case cases[] = {
        {"9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F", "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F"},
        {"5d2e8f1a-3b6c-4d7e-8a9b-0c1d2e3f4a5b", "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B"},
        {"", nullptr},
        {"9A3C4B7E6C4A4E2B9F5D1B8A2C3D4E5F", nullptr},
        {"9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5G", nullptr},
        {"9A3C4B7E-6C4A-4E2B-9F5D_1B8A2C3D4E5F", nullptr},
        {"9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F0", nullptr},
    };
    for (const auto& c : cases) {
        auto uuid = util::Uuid::fromString(c.text);
        if (c.canonical) {
            // ASSERT ends the test here on a failed parse, so the next line never dereferences an
            // empty result.
            ASSERT_TRUE(uuid) << c.text;
            EXPECT_EQ(uuid->toString(), c.canonical);
        } else {
            EXPECT_FALSE(uuid) << c.text;
        }
    }
}

TEST(MediaTime, HostClockAndMediaClockAgree) {
    // The three readings must stay in this order: the host clock's value can only fall between the
    // other two if both use the same epoch and unit.
    const double before = video::currentMediaTime();
    const auto now = video::HostClock::now();
    const double after = video::currentMediaTime();
    EXPECT_EQ(now.timescale, 1000000000);
    EXPECT_TRUE(now.isValid());
    EXPECT_LE(before, now.seconds());
    EXPECT_LE(now.seconds(), after);
    EXPECT_FALSE(video::MediaTime::invalid().isValid());
    // An invalid time also reads as 0.0 seconds, so only isValid() tells it from a real zero.
    EXPECT_EQ(video::MediaTime::invalid().seconds(), 0.0);
    EXPECT_DOUBLE_EQ(video::MediaTime::make(1, 30).seconds(), 1.0 / 30.0);
}

TEST(SampleBuffer, RefusesABufferThatDoesNotMatchItsDescription) {
    auto description = video::VideoFormatDescription::create(video::kPixelFormatNV12, 1280, 720);
    auto matching = video::PixelBuffer::create(1280, 720, video::kPixelFormatNV12);
    auto wrongFormat = video::PixelBuffer::create(1280, 720, video::kPixelFormat32BGRA);
    auto wrongSize = video::PixelBuffer::create(640, 480, video::kPixelFormatNV12);
    // Every call gets this same timing, with 5/1 = 5 seconds in the middle field, so a refusal
    // comes from the buffer or description.
    const video::SampleTimingInfo timing{{}, video::MediaTime::make(5, 1), {}};
    EXPECT_TRUE(video::SampleBuffer::createForImageBuffer(matching, video::SampleData::Ready,
                                                          description, timing));
    EXPECT_FALSE(video::SampleBuffer::createForImageBuffer(wrongFormat, video::SampleData::Ready,
                                                           description, timing));
    EXPECT_FALSE(video::SampleBuffer::createForImageBuffer(wrongSize, video::SampleData::Ready,
                                                           description, timing));
    EXPECT_FALSE(video::SampleBuffer::createForImageBuffer(nullptr, video::SampleData::Ready,
                                                           description, timing));
    EXPECT_FALSE(video::SampleBuffer::createForImageBuffer(matching, video::SampleData::Ready,
                                                           nullptr, timing));
}

}  // namespace
}  // namespace orvane
