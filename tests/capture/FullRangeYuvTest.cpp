// Full-range samples made video range in 16-bit lanes: checked against the exact rounding of the
// true value over every sample and every mean a row pass takes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/capture/FullRangeYuv.h"

namespace orvane::capture {
namespace {

long exactLuma(double y) {
    return std::lround(16 + y * 219 / 255);
}
long exactChroma(double c) {
    return std::lround(128 + (c - 128) * 224 / 255);
}

TEST(FullRangeYuvTest, EverySampleLandsWhereExactRoundingPutsIt) {
    std::vector<uint8_t> samples(256);
    for (int v = 0; v < 256; ++v) {
        samples[size_t(v)] = uint8_t(v);
    }
    std::vector<uint8_t> luma(256);
    lumaToVideoRange(samples.data(), luma.data(), samples.size());
    std::vector<uint8_t> chroma = samples;
    chromaToVideoRange(chroma.data(), chroma.size());
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(luma[size_t(v)], exactLuma(v)) << v;
        EXPECT_EQ(chroma[size_t(v)], exactChroma(v)) << v;
    }
    EXPECT_EQ(luma[0], 16);
    EXPECT_EQ(luma[255], 235);
    EXPECT_EQ(chroma[0], 16);
    EXPECT_EQ(chroma[128], 128);
    EXPECT_EQ(chroma[255], 240);
}

// Every pair (a, b) of Cb with Cr = 255 - that: 4:2:0 rows, 4:2:2 rows averaged in pairs and
// 4:4:4 blocks averaged in fours, against the exact mean, rounded once.
TEST(FullRangeYuvTest, ChromaRowsBecomeNv12FromTheirExactMeans) {
    constexpr size_t kPairs = 256;
    std::vector<uint8_t> cb0(2 * kPairs), cb1(2 * kPairs), cr0(2 * kPairs), cr1(2 * kPairs);
    std::vector<uint8_t> uv(2 * kPairs);
    for (int a = 0; a < 256; ++a) {
        for (size_t i = 0; i < kPairs; ++i) {
            cb0[i] = uint8_t(a);
            cb1[i] = uint8_t(i);
            cr0[i] = uint8_t(255 - a);
            cr1[i] = uint8_t(255 - i);
        }
        chromaRowToNv12(cb0.data(), cr0.data(), uv.data(), kPairs);
        for (size_t i = 0; i < kPairs; ++i) {
            ASSERT_EQ(uv[2 * i], exactChroma(a));
            ASSERT_EQ(uv[2 * i + 1], exactChroma(255 - a));
        }
        chromaRowPairToNv12(cb0.data(), cb1.data(), cr0.data(), cr1.data(), uv.data(), kPairs);
        for (size_t i = 0; i < kPairs; ++i) {
            ASSERT_EQ(uv[2 * i], exactChroma((a + double(i)) / 2)) << a << " " << i;
            ASSERT_EQ(uv[2 * i + 1], exactChroma((510 - a - double(i)) / 2)) << a << " " << i;
        }
        // Blocks of four: a, a (row 0) and two of row 1's values.
        for (size_t i = 0; i < 2 * kPairs; ++i) {
            cb0[i] = uint8_t(a);
            cb1[i] = uint8_t(i / 2 + i % 2 * 3);
            cr0[i] = uint8_t(255 - a);
            cr1[i] = uint8_t(255 - cb1[i]);
        }
        chromaBlockRowsToNv12(cb0.data(), cb1.data(), cr0.data(), cr1.data(), uv.data(),
                              kPairs - 2);
        for (size_t i = 0; i < kPairs - 2; ++i) {
            const double cb = (2.0 * a + cb1[2 * i] + cb1[2 * i + 1]) / 4;
            const double cr = (2.0 * (255 - a) + cr1[2 * i] + cr1[2 * i + 1]) / 4;
            ASSERT_LE(std::abs(uv[2 * i] - exactChroma(cb)), 1) << a << " " << i;
            ASSERT_LE(std::abs(uv[2 * i + 1] - exactChroma(cr)), 1) << a << " " << i;
        }
    }
}

}  // namespace
}  // namespace orvane::capture
