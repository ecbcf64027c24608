// The caption bar's YUV layer on its own: what it keeps of a BGRA drawing, and its blend over an
// NV12 picture, into another buffer or into the picture itself.

#include <cstring>

#include "ComposeTestSupport.h"
#include "OrvaneCameraExtension/compose/CaptionBarLayer.h"

namespace orvane {
namespace {

using namespace composetest;

constexpr int kWidth = 64;
constexpr int kHeight = 32;
constexpr int kBandTop = 8;  // the canvas covers the frame's rows from here down

// An NV12 picture of one luma and one Cb/Cr pair everywhere but a column of brighter luma.
video::PixelBufferRef picture() {
    auto nv12 = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormatNV12);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* luma = nv12->baseAddressOfPlane(0) + size_t(y) * nv12->bytesPerRowOfPlane(0);
        for (int x = 0; x < kWidth; ++x) {
            luma[x] = x == 40 ? 200 : 60;
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        uint8_t* chroma = nv12->baseAddressOfPlane(1) + size_t(y) * nv12->bytesPerRowOfPlane(1);
        for (int x = 0; x < kWidth; x += 2) {
            chroma[x] = 90;
            chroma[x + 1] = 170;
        }
    }
    return nv12;
}

uint8_t sample(const video::PixelBuffer& nv12, size_t plane, int x, int y) {
    return nv12.baseAddressOfPlane(plane)[size_t(y) * nv12.bytesPerRowOfPlane(plane) + size_t(x)];
}

// A canvas of 16 rows: opaque white at columns 10..17 of its rows 2..5, half-covering black at
// columns 36..43 of its rows 6..9, nothing elsewhere.
class CaptionBarLayerTest : public ::testing::Test {
  protected:
    CaptionBarLayerTest() : canvas(size_t(kWidth) * 4 * 16, 0) {
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &canvas[(size_t(y) * kWidth + size_t(x)) * 4];
                if (y >= 2 && y < 6 && x >= 10 && x < 18) {
                    std::memset(p, 255, 4);
                } else if (y >= 6 && y < 10 && x >= 36 && x < 44) {
                    p[3] = 128;
                }
            }
        }
        layer.assign(canvas.data(), size_t(kWidth) * 4, 0, kWidth, kBandTop, 16);
    }

    std::vector<uint8_t> canvas;
    CaptionBarLayer layer;
};

TEST_F(CaptionBarLayerTest, KeepsTheRectangleOfWholeChromaBlocksThatHoldsTheInk) {
    EXPECT_EQ(layer.left(), 10);
    EXPECT_EQ(layer.top(), kBandTop + 2);
    EXPECT_EQ(layer.width(), 44 - 10);
    EXPECT_EQ(layer.height(), 10 - 2);
}

TEST_F(CaptionBarLayerTest, BlendsExactlyAndLeavesThePictureWhereThereIsNoInk) {
    const auto under = picture();
    auto into = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormatNV12);
    std::memset(into->baseAddressOfPlane(0), 0, into->dataSize());
    layer.drawOver(*under, *into, kBandTop, kBandTop + 16);

    // Opaque white is video-range white, whatever was under it.
    EXPECT_EQ(sample(*into, 0, 12, kBandTop + 3), 235);
    EXPECT_EQ(sample(*into, 1, 12, (kBandTop + 2) / 2), 128);
    EXPECT_EQ(sample(*into, 1, 13, (kBandTop + 2) / 2), 128);
    // Black at 128/255 coverage: 16 * 128/255 + (1 - 128/255) * picture, rounded.
    EXPECT_EQ(sample(*into, 0, 38, kBandTop + 7), 38);             // 8.03 + 29.88
    EXPECT_EQ(sample(*into, 0, 40, kBandTop + 7), 108);            // 8.03 + 99.61
    EXPECT_EQ(sample(*into, 1, 38, (kBandTop + 6) / 2), 109);      // 64.25 + 44.82
    EXPECT_EQ(sample(*into, 1, 38 + 1, (kBandTop + 6) / 2), 149);  // 64.25 + 84.66
    // Beside the ink, inside the rectangle and outside it, and in the band's other rows: the
    // picture as it came; rows outside the band are not written.
    for (const auto& [x, y] : {std::pair{20, kBandTop + 3},
                               {2, kBandTop + 3},
                               {60, kBandTop + 12},
                               {40, kBandTop + 12},
                               {40, kBandTop}}) {
        EXPECT_EQ(sample(*into, 0, x, y), sample(*under, 0, x, y)) << x << "," << y;
        EXPECT_EQ(sample(*into, 1, x, y / 2), sample(*under, 1, x, y / 2)) << x << "," << y;
    }
    EXPECT_EQ(sample(*into, 0, 40, kBandTop - 1), 0);
    EXPECT_EQ(sample(*into, 0, 40, kBandTop + 16), 0);

    // Into the picture itself: the same frame.
    auto inPlace = picture();
    layer.drawOver(*inPlace, *inPlace, kBandTop, kBandTop + 16);
    for (size_t plane = 0; plane < 2; ++plane) {
        for (int y = kBandTop >> plane; y < (kBandTop + 16) >> plane; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_EQ(sample(*inPlace, plane, x, y), sample(*into, plane, x, y))
                    << "plane " << plane << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace orvane
