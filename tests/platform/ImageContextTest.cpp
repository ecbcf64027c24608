// The image layer: lazily composed images rendered into BGRA and NV12 buffers, checked by pixels.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/image/Image.h"
#include "platform/image/ImageContext.h"
#include "platform/video/FourCharCode.h"

namespace orvane::image {
namespace {

using geometry::Rect;
using video::PixelBuffer;

struct Bgra {
    int b, g, r, a;
};

// Pixel (x, y) with the origin at the bottom-left, y up.
Bgra at(const PixelBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.baseAddressOfPlane(0) +
                       size_t(int(buffer.height()) - 1 - y) * buffer.bytesPerRow() + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::shared_ptr<PixelBuffer> bgra(size_t width, size_t height) {
    return PixelBuffer::create(width, height, video::kPixelFormat32BGRA);
}

// A picture whose top row is red and everything else green.
std::shared_ptr<PixelBuffer> topRowRed(size_t width, size_t height) {
    auto picture = bgra(width, height);
    for (size_t row = 0; row < height; ++row) {
        uint8_t* p = picture->baseAddress() + row * picture->bytesPerRow();
        for (size_t x = 0; x < width; ++x) {
            p[x * 4 + 1] = row == 0 ? 0 : 255;
            p[x * 4 + 2] = row == 0 ? 255 : 0;
            p[x * 4 + 3] = 255;
        }
    }
    return picture;
}

TEST(ImageTest, ExtentsFollowCropTransformAndComposition) {
    const Image color = Image::fromColor({1, 0, 0, 1});
    EXPECT_TRUE(color.extent().isInfinite());
    EXPECT_EQ(color.cropped({0, 0, 1280, 720}).extent(), (Rect{0, 0, 1280, 720}));

    const Image picture = Image::fromPixelBuffer(bgra(640, 480));
    EXPECT_EQ(picture.extent(), (Rect{0, 0, 640, 480}));
    const Image moved = picture.transformed(AffineTransform::makeScale(2))
                            .transformed(AffineTransform::makeTranslation(0, -120));
    EXPECT_EQ(moved.extent(), (Rect{0, -120, 1280, 960}));
    EXPECT_EQ(moved.cropped({0, 0, 1280, 720}).extent(), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(Image::fromPixelBuffer(bgra(10, 10)).compositedOver(moved).extent(),
              (Rect{0, -120, 1280, 960}));

    // Only BGRA buffers make pictures.
    EXPECT_TRUE(
        Image::fromPixelBuffer(PixelBuffer::create(16, 16, video::kPixelFormatNV12)).isEmpty());
}

TEST(ImageContextTest, PicturesKeepTheirOrientationAndPlacement) {
    // y up: the top memory row of the picture is the top of the target, also when shifted by a
    // whole pixel or scaled by general and whole-pixel factors.
    struct Case {
        const char* name;
        size_t width, height;
        AffineTransform transform;
        int redRows;  // rows at the top of the 64x64 target showing the picture's red top row
        int gap;      // rows above the picture (shifted down)
    };
    const Case cases[] = {
        {"as it is", 64, 64, {}, 1, 0},
        {"shifted down", 64, 64, AffineTransform::makeTranslation(0, -3), 1, 3},
        {"doubled", 32, 32, AffineTransform::makeScale(2), 2, 0},
        {"doubled, top cut off", 32, 40, AffineTransform::makeScale(2), 0, 0},
        {"scaled by 4/3", 48, 48, AffineTransform::makeScale(4.0 / 3.0), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageContext context;
        auto target = bgra(64, 64);
        ASSERT_TRUE(context.render(
            Image::fromPixelBuffer(topRowRed(c.width, c.height)).transformed(c.transform), *target,
            {0, 0, 64, 64}));
        for (int row = 0; row < 64; ++row) {
            const Bgra p = at(*target, 32, 63 - row);
            if (row < c.gap) {
                EXPECT_EQ(p.a, 0) << row;
            } else if (row < c.gap + c.redRows) {
                EXPECT_GT(p.r, 120) << row;
                EXPECT_EQ(p.a, 255) << row;
            } else if (row > c.gap + c.redRows || c.redRows == 0) {
                // One row after the red ones may blend; the rest is the green picture.
                EXPECT_EQ(p.r, 0) << row;
                EXPECT_EQ(p.g, 255) << row;
                EXPECT_EQ(p.a, 255) << row;
            }
        }
    }
}

TEST(ImageContextTest, BilinearScalingBlendsNeighbours) {
    // Two pixels, black and white, scaled by 4 at a sub-pixel offset: a ramp, not steps.
    auto picture = bgra(2, 1);
    std::memset(picture->baseAddress(), 0, 8);
    std::memset(picture->baseAddress() + 4, 255, 4);
    picture->baseAddress()[3] = 255;
    ImageContext context;
    auto target = bgra(8, 1);
    ASSERT_TRUE(
        context.render(Image::fromPixelBuffer(picture).transformed(AffineTransform{4, 0.5, 0}),
                       *target, {0, 0, 8, 1}));
    int previous = -1;
    int distinct = 0;
    for (int x = 1; x < 8; ++x) {
        const int value = at(*target, x, 0).g;
        EXPECT_GE(value, previous);
        distinct += value != previous;
        previous = value;
    }
    EXPECT_GE(distinct, 4);
    EXPECT_EQ(at(*target, 7, 0).g, 255);
}

TEST(ImageContextTest, SourceOverBlendsByAlphaAndOutsideIsTransparent) {
    ImageContext context;
    auto target = bgra(4, 4);
    std::memset(target->baseAddress(), 0x7f, target->dataSize());  // old contents must go
    const Image base = Image::fromColor({0, 0, 1, 1}).cropped({0, 0, 2, 4});
    const Image top = Image::fromColor({1, 0, 0, 0.5}).cropped({0, 0, 4, 2});
    ASSERT_TRUE(context.render(top.compositedOver(base), *target, {0, 0, 4, 4}));
    const Bgra blended = at(*target, 0, 0);
    EXPECT_NEAR(blended.r, 128, 1);
    EXPECT_NEAR(blended.b, 128, 1);
    EXPECT_EQ(blended.a, 255);
    const Bgra topOnly = at(*target, 3, 0);  // premultiplied half red
    EXPECT_NEAR(topOnly.r, 128, 1);
    EXPECT_NEAR(topOnly.a, 128, 1);
    const Bgra baseOnly = at(*target, 0, 3);
    EXPECT_EQ(baseOnly.b, 255);
    const Bgra nothing = at(*target, 3, 3);
    EXPECT_EQ(nothing.a, 0);
    EXPECT_EQ(nothing.r, 0);
}

TEST(ImageContextTest, NV12IsVideoRange) {
    struct Case {
        draw::Color color;
        int luma, cb, cr;
    };
    // BT.601 video range: black 16, white 235, chroma centred on 128.
    const Case cases[] = {
        {{0, 0, 0, 1}, 16, 128, 128},
        {{1, 1, 1, 1}, 235, 128, 128},
        {{1, 0, 0, 1}, 81, 90, 240},
    };
    for (const Case& c : cases) {
        ImageContext context;
        auto nv12 = PixelBuffer::create(64, 32, video::kPixelFormatNV12);
        ASSERT_TRUE(context.render(Image::fromColor(c.color), *nv12, {0, 0, 64, 32}));
        EXPECT_NEAR(nv12->baseAddressOfPlane(0)[10], c.luma, 2);
        EXPECT_NEAR(nv12->baseAddressOfPlane(1)[10], c.cb, 2);
        EXPECT_NEAR(nv12->baseAddressOfPlane(1)[11], c.cr, 2);
    }
}

TEST(ImageContextTest, BoundsPickThePartRendered) {
    // The bounds' corner lands on the buffer's bottom-left pixel.
    ImageContext context;
    auto target = bgra(4, 4);
    const Image marker = Image::fromColor({1, 1, 1, 1}).cropped({10, 20, 1, 1});
    ASSERT_TRUE(context.render(marker, *target, {10, 20, 4, 4}));
    EXPECT_EQ(at(*target, 0, 0).g, 255);
    EXPECT_EQ(at(*target, 1, 0).a, 0);
    EXPECT_EQ(at(*target, 0, 1).a, 0);
}

}  // namespace
}  // namespace orvane::image
