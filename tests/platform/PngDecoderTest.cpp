#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "captions/TestPng.h"
#include "platform/image/PngDecoder.h"

namespace orvane::image {
namespace {

using testing::Bytes;

std::array<uint8_t, 4> pixelAt(const BitmapImage& image, size_t x, size_t y) {
    const uint8_t* p = image.data() + y * image.bytesPerRow() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

TEST(PngDecoderTest, DecodesToPremultipliedBgraTopRowFirst) {
    struct Case {
        std::array<uint8_t, 4> rgba;  // straight alpha, as in the file
        std::array<uint8_t, 4> bgra;  // premultiplied, as the renderer wants it
    };
    const Case cases[] = {
        {{255, 0, 0, 255}, {0, 0, 255, 255}}, {{255, 255, 255, 128}, {128, 128, 128, 128}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}},      {{200, 100, 50, 51}, {10, 20, 40, 51}},
        {{1, 2, 3, 254}, {3, 2, 1, 254}},
    };
    std::vector<std::array<uint8_t, 4>> pixels;
    for (const auto& c : cases) {
        pixels.push_back(c.rgba);
    }
    // One column, one case per row, so row order is checked too.
    auto image = decodePng(testing::rgbaPng(1, std::size(cases), pixels));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 1u);
    EXPECT_EQ(image->height(), std::size(cases));
    for (size_t y = 0; y < std::size(cases); ++y) {
        EXPECT_EQ(pixelAt(*image, 0, y), cases[y].bgra) << "row " << y;
    }
}

TEST(PngDecoderTest, RefusesPicturesBeyondTheSizeLimitsLikeNonImages) {
    struct Case {
        uint32_t width, height;
        bool decodes;
    };
    const Case cases[] = {
        {16384, 1, true},     {1, 16384, true},    {16385, 1, false},
        {1, 16385, false},    {8192, 8193, false},  // within the side limit, beyond 64 megapixels
        {16384, 4097, false},                       // the same
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto image = decodePng(testing::blackBitmapPng(c.width, c.height));
        EXPECT_EQ(bool(image), c.decodes);
        if (image) {
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(pixelAt(*image, c.width - 1, c.height - 1),
                      (std::array<uint8_t, 4>{0, 0, 0, 255}));
        }
    }
}

TEST(PngDecoderTest, GivesNoImageForBrokenFiles) {
    const Bytes good =
        testing::rgbaPng(2, 2, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
    ASSERT_TRUE(decodePng(good));

    std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"JPEG signature", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
    };
    for (size_t cut : {12u, 33u, 45u, 60u}) {
        cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
    }
    Bytes badCrc = good;
    badCrc[20] ^= 0x01;  // inside IHDR's data: its checksum no longer matches
    cases.push_back({"header checksum", badCrc});
    Bytes badData = good;
    badData[50] ^= 0xFF;  // inside IDAT
    cases.push_back({"pixel data checksum", badData});
    // A header claiming 100000 x 100000 pixels with almost no data behind it.
    Bytes huge = testing::blackBitmapPng(1, 1);
    huge[16] = 0, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xA0;  // width 100000
    huge[20] = 0, huge[21] = 0x01, huge[22] = 0x86, huge[23] = 0xA0;  // height 100000
    const uint32_t crc = testing::crc32(huge.data() + 12, 17);
    huge[29] = uint8_t(crc >> 24), huge[30] = uint8_t(crc >> 16), huge[31] = uint8_t(crc >> 8),
    huge[32] = uint8_t(crc);
    cases.push_back({"huge header", huge});

    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decodePng(bytes), nullptr);
    }
}

TEST(PngDecoderTest, ReadsOnlyRegularFiles) {
    char pattern[] = "/tmp/orvane-png-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    testing::writeFile(dir / "good.png", testing::rgbaPng(1, 1, {{0, 0, 0, 255}}));
    std::filesystem::create_directory(dir / "folder.png");
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    // A good picture padded (sparsely) past the file bound: refused before a byte is read.
    testing::writeFile(dir / "padded.png", testing::rgbaPng(1, 1, {{0, 0, 0, 255}}));
    std::filesystem::resize_file(dir / "padded.png", kMaxPngFileBytes + 1);

    EXPECT_TRUE(decodePngFile(dir / "good.png"));
    EXPECT_EQ(decodePngFile(dir / "padded.png"), nullptr);
    EXPECT_EQ(decodePngFile(dir / "missing.png"), nullptr);
    EXPECT_EQ(decodePngFile(dir / "folder.png"), nullptr);
    EXPECT_EQ(decodePngFile(dir / "fifo.png"), nullptr);  // returns at once, no writer needed
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::image
