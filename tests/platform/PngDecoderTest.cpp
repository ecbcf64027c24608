#include <gtest/gtest.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
        uint32_t keptWidth, keptHeight;  // reduced to at most 1600 wide and 2 megapixels
    };
    const Case
        cases[] =
            {
                {16384, 1, true, 1490, 1},
                {1, 16384, true, 1, 16384},
                {16385, 1, false, 0, 0},
                {1, 16385, false, 0, 0},
                {8192, 8193, false, 0, 0},   // within the side limit, beyond 64 megapixels
                {16384, 4097, false, 0, 0},  // the same
                {8192, 8192, true, 1366, 1366},
                {1600, 1310, true, 1600, 1310},  // within both: kept pixel for pixel
                {1601, 10, true, 801, 5},
            };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto image = decodePng(testing::blackBitmapPng(c.width, c.height));
        EXPECT_EQ(bool(image), c.decodes);
        if (image) {
            EXPECT_EQ(image->width(), c.keptWidth);
            EXPECT_EQ(image->height(), c.keptHeight);
            EXPECT_EQ(pixelAt(*image, c.keptWidth - 1, c.keptHeight - 1),
                      (std::array<uint8_t, 4>{0, 0, 0, 255}));
        }
    }
}

// An RGBA picture of straight pixels, encoded as a PNG with Adam7 interlacing (stored blocks).
Bytes interlacedRgbaPng(uint32_t width, uint32_t height,
                        const std::vector<std::array<uint8_t, 4>>& pixels) {
    constexpr uint32_t firstRow[7] = {0, 0, 4, 0, 2, 0, 1};
    constexpr uint32_t rowStep[7] = {8, 8, 8, 4, 4, 2, 2};
    constexpr uint32_t firstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
    constexpr uint32_t columnStep[7] = {8, 8, 4, 4, 2, 2, 1};
    Bytes raw;
    for (int pass = 0; pass < 7; ++pass) {
        if (firstColumn[pass] >= width) {
            continue;  // a pass without columns has no rows either
        }
        for (uint32_t y = firstRow[pass]; y < height; y += rowStep[pass]) {
            raw.push_back(0);
            for (uint32_t x = firstColumn[pass]; x < width; x += columnStep[pass]) {
                const auto& p = pixels[size_t(y) * width + x];
                raw.insert(raw.end(), p.begin(), p.end());
            }
        }
    }
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    testing::putU32(header, width);
    testing::putU32(header, height);
    header.insert(header.end(), {8, uint8_t(testing::PngColor::RGBA), 0, 0, 1});
    testing::putChunk(out, "IHDR", header);
    testing::putChunk(out, "IDAT", testing::zlibStored(raw));
    testing::putChunk(out, "IEND", {});
    return out;
}

// A picture wider than it is kept becomes the average of squares of its pixels, premultiplied:
// columns of opaque white and of clear pixels give half-covered grey, whether the rows arrive in
// order or interlaced.
TEST(PngDecoderTest, LargePicturesAreReducedByAveragingSquares) {
    constexpr uint32_t width = 3200, height = 3;  // reduced by two: 1600 x 2
    std::vector<std::array<uint8_t, 4>> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels.push_back(x % 2 == 0 ? std::array<uint8_t, 4>{255, 255, 255, 255}
                                        : std::array<uint8_t, 4>{90, 0, 0, 0});
        }
    }
    pixels[1] = {255, 0, 0, 255};  // the first square: two white, one red and one clear pixel
    for (const auto& [name, png] :
         {std::pair{"in order", testing::rgbaPng(width, height, pixels)},
          std::pair{"interlaced", interlacedRgbaPng(width, height, pixels)}}) {
        SCOPED_TRACE(name);
        auto image = decodePng(png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), 1600u);
        EXPECT_EQ(image->height(), 2u);
        EXPECT_EQ(pixelAt(*image, 0, 0), (std::array<uint8_t, 4>{128, 128, 191, 191}));
        EXPECT_EQ(pixelAt(*image, 1, 0), (std::array<uint8_t, 4>{128, 128, 128, 128}));
        // The last row's squares hold one row of the picture only.
        EXPECT_EQ(pixelAt(*image, 1599, 1), (std::array<uint8_t, 4>{128, 128, 128, 128}));
    }
}

// A compressed RGBA picture of any size, written row by row (it would not fit in memory whole).
void writeLargeRgbaPng(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ASSERT_NE(ctx, nullptr);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    ASSERT_EQ(spng_set_png_file(ctx, file), 0);
    ASSERT_EQ(spng_set_ihdr(ctx, &header), 0);
    ASSERT_EQ(spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 1), 0);
    ASSERT_EQ(spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
              0);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = uint8_t(i * 7 + y);
        }
        const int status = spng_encode_row(ctx, row.data(), row.size());
        ASSERT_TRUE(status == 0 || status == SPNG_EOI) << spng_strerror(status);
    }
    spng_ctx_free(ctx);
    std::fclose(file);
}

// Address space this process has mapped now, in bytes.
size_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:")) {
            return std::stoul(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// The largest pictures within the limits decode in a child process allowed 100 MB of address
// space beyond what it has mapped: the pixels are reduced as they are decoded and the file is
// read in pieces. (Whole, the first would take 256 MB.)
TEST(PngDecoderTest, LargestPicturesDecodeWithinAHundredMegabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer maps terabytes of shadow memory: no address-space limit fits";
#endif
    char pattern[] = "/tmp/orvane-png-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    struct Case {
        uint32_t width, height;
        size_t limitBytes;
        bool decodes;
    };
    // (A limit too small for the kept picture cannot be shown here: the child inherits the heap's
    // free memory, which an allocation may take without mapping more.)
    const Case cases[] = {
        {8192, 8192, 100u << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.limitBytes >> 20) + " MB");
        const std::filesystem::path file =
            dir / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        if (!std::filesystem::exists(file)) {
            writeLargeRgbaPng(file, c.width, c.height);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{mappedBytes() + c.limitBytes, mappedBytes() + c.limitBytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(3);
            }
            ::_exit(decodePngFile(file) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.decodes ? 0 : 1);
    }
    std::filesystem::remove_all(dir);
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
