// Camera pictures in every accepted layout become opaque BGRA of the right colour; malformed
// pictures are refused; converted buffers are recycled.

#include <gtest/gtest.h>

#include "support/JpegEncoder.h"

#include <cmath>
#include <set>
#include <vector>

#include "platform/capture/FrameConverter.h"
#include "platform/video/FourCharCode.h"

namespace orvane::capture {
namespace {

// Three clearly different values, so that swapped channels show up as a wrong colour.
constexpr int kR = 200, kG = 100, kB = 50;

// Clamps before it rounds, so the cast to a byte cannot wrap: -3.2 becomes 0 and 300 becomes 255.
uint8_t clampByte(double v) {
    return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}
// BT.601 video range, what cameras deliver.
const uint8_t kY = clampByte(16 + 0.257 * kR + 0.504 * kG + 0.098 * kB);
// With the colour above, luma comes to 122.7 and is stored as 123, this one to 91.25 and is stored
// as 91, and the next to 175.45 and is stored as 175. Cb and Cr lie on opposite sides of 128, so
// exchanging them changes the colour visibly.
const uint8_t kU = clampByte(128 - 0.148 * kR - 0.291 * kG + 0.439 * kB);
const uint8_t kV = clampByte(128 + 0.439 * kR - 0.368 * kG - 0.071 * kB);

// A picture of one solid colour in `format`, rows padded by `padding` bytes (stride 0 when
// `packedStride` is set: the sender left it for us to derive).
struct TestFrame {
    // Holds pointers into the vectors of planes below and owns nothing itself. Moving a TestFrame
    // keeps them good, because the vectors' storage moves along; a copy's frame would still point
    // at the bytes of the original.
    RawFrame frame;
    std::vector<std::vector<uint8_t>> planes;
};

std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height) {
    return testing::encodeJpeg(width, height, 95, [](uint32_t, uint32_t) {
        return testing::Rgb8{kR, kG, kB};
    });
}

// Use packedStride only with a padding of 0: the stride is then reported as 0 while the rows are
// still laid out with their padding, and a derived stride would not match. MJPG ignores both
// arguments.
TestFrame solidFrame(RawPixelFormat format, uint32_t width, uint32_t height, size_t padding,
                     bool packedStride = false) {
    TestFrame t;
    t.frame.format = format;
    t.frame.width = width;
    t.frame.height = height;
    // Chroma sizes round up, so an odd last column or row still has a sample: 65x37 gives 33x19.
    const size_t cw = (width + 1) / 2;
    const size_t ch = (height + 1) / 2;
    auto addPlane = [&](size_t rowBytes, size_t rows, auto fill) {
        const size_t stride = rowBytes + padding;
        // The padding keeps this filler, since the loop below writes only the first rowBytes of
        // each row. A converter that walks the rows with the wrong stride picks it up and gets the
        // wrong colour.
        std::vector<uint8_t> bytes(stride * rows, 0xEE);
        for (size_t y = 0; y < rows; ++y) {
            for (size_t x = 0; x < rowBytes; ++x) {
                bytes[y * stride + x] = fill(x);
            }
        }
        t.planes.push_back(std::move(bytes));
        // Planes are numbered in the order they are added, which relies on planeCount starting at
        // 0. The pointer is taken from the vector in its final place, after the move.
        auto& plane = t.frame.planes[t.frame.planeCount++];
        plane.data = t.planes.back().data();
        plane.size = t.planes.back().size();
        plane.bytesPerRow = packedStride ? 0 : stride;
    };
    // I420 adds the most planes, three, so the outer vector does not reallocate while it is being
    // filled.
    t.planes.reserve(3);
    switch (format) {
        case RawPixelFormat::YUY2:
            // Four bytes carry two pixels, with one U and one V shared between them. A width of 63
            // gives 32 pairs, or 128 bytes, and the last pair is only half used.
            addPlane(cw * 4, height, [](size_t x) {
                const uint8_t v[4] = {kY, kU, kY, kV};
                return v[x % 4];
            });
            break;
        case RawPixelFormat::NV12:
            addPlane(width, height, [](size_t) { return kY; });
            // U and V alternate, U first, so a row takes two bytes for each chroma sample.
            addPlane(cw * 2, ch, [](size_t x) { return x % 2 ? kV : kU; });
            break;
        case RawPixelFormat::I420:
            addPlane(width, height, [](size_t) { return kY; });
            addPlane(cw, ch, [](size_t) { return kU; });
            addPlane(cw, ch, [](size_t) { return kV; });
            break;
        case RawPixelFormat::BGRx:
        case RawPixelFormat::BGRA:
            // The fourth byte is 0 for BGRA as well as BGRx, so the output is opaque only if the
            // converter writes the alpha itself.
            addPlane(width * 4, height, [](size_t x) {
                const uint8_t v[4] = {kB, kG, kR, 0};
                return v[x % 4];
            });
            break;
        case RawPixelFormat::RGBx:
        case RawPixelFormat::RGBA:
            addPlane(width * 4, height, [](size_t x) {
                const uint8_t v[4] = {kR, kG, kB, 0};
                return v[x % 4];
            });
            break;
        case RawPixelFormat::MJPG: {
            t.planes.push_back(encodeJpeg(width, height));
            // The size is the length of the compressed data and the stride is 0, because a JPEG
            // has no rows to step through.
            t.frame.planes[0] = {t.planes.back().data(), t.planes.back().size(), 0};
            t.frame.planeCount = 1;
            break;
        }
    }
    return t;
}

// Looks at nine pixels: first, middle and last in each direction. The last row and column are
// where errors with odd sizes and strides appear. Colours may be off by 6 for rounding in the YUV
// conversion, but alpha has to be exact. The buffer must not be empty, since height() - 1 would
// wrap around.
void expectSolid(const video::PixelBuffer& buffer, const char* what) {
    for (size_t y : {size_t(0), buffer.height() / 2, buffer.height() - 1}) {
        for (size_t x : {size_t(0), buffer.width() / 2, buffer.width() - 1}) {
            const uint8_t* p = buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRow() + x * 4;
            EXPECT_NEAR(p[0], kB, 6) << what << " at " << x << "," << y;
            EXPECT_NEAR(p[1], kG, 6) << what << " at " << x << "," << y;
            EXPECT_NEAR(p[2], kR, 6) << what << " at " << x << "," << y;
            EXPECT_EQ(p[3], 255) << what << " at " << x << "," << y;
        }
    }
}

TEST(FrameConverterTest, ConvertsEveryAcceptedLayoutToOpaqueBgra) {
    struct Case {
        const char* what;
        RawPixelFormat format;
        uint32_t width, height;
        size_t padding;
        bool packedStride;
    };
    // Padding applies to every plane: NV12 at 66x38 with 30 bytes gets a stride of 96 for luma and
    // also for chroma, whose 33 pairs fill 66 bytes.
    const std::vector<Case> cases = {
        {"YUY2", RawPixelFormat::YUY2, 64, 36, 0, false},
        {"YUY2 odd size, padded rows", RawPixelFormat::YUY2, 63, 35, 12, false},
        {"YUY2 stride left 0", RawPixelFormat::YUY2, 64, 36, 0, true},
        {"NV12", RawPixelFormat::NV12, 64, 36, 0, false},
        {"NV12 padded rows", RawPixelFormat::NV12, 66, 38, 30, false},
        {"I420", RawPixelFormat::I420, 64, 36, 0, false},
        {"I420 odd size, stride left 0", RawPixelFormat::I420, 65, 37, 0, true},
        {"BGRx", RawPixelFormat::BGRx, 64, 36, 0, false},
        {"BGRA with zero alpha", RawPixelFormat::BGRA, 64, 36, 8, false},
        {"RGBx", RawPixelFormat::RGBx, 64, 36, 0, true},
        {"RGBA", RawPixelFormat::RGBA, 64, 36, 0, false},
        {"MJPG", RawPixelFormat::MJPG, 64, 48, 0, false},
    };
    for (const auto& c : cases) {
        // A new converter for each row, so no buffer or setting carries over from the layout
        // before.
        FrameConverter converter;
        auto t = solidFrame(c.format, c.width, c.height, c.padding, c.packedStride);
        auto buffer = converter.convert(t.frame);
        ASSERT_TRUE(buffer) << c.what;
        EXPECT_EQ(buffer->pixelFormat(), video::kPixelFormat32BGRA) << c.what;
        EXPECT_EQ(buffer->width(), c.width) << c.what;
        EXPECT_EQ(buffer->height(), c.height) << c.what;
        // The converter has to release any lock it took for writing before it hands the buffer
        // out.
        EXPECT_EQ(buffer->lockCount(), 0) << c.what;
        expectSolid(*buffer, c.what);
    }
}

// With a fill size, BT.601 YUV pictures (either range) come out as NV12 of that size in video
// range, without passing through RGB; other matrices and RGB layouts come out as BGRA of their own
// size, decoded with their own matrix.
TEST(FrameConverterTest, FillsBt601YuvAsNv12AndDecodesOtherMatricesToBgra) {
    constexpr uint32_t kFillWidth = 64;
    constexpr uint32_t kFillHeight = 36;
    // Squeezes a full range sample into video range: luma onto 16 to 235, chroma around 128 by
    // 224/255. Here 123 becomes about 121.6, 91 about 95.5 and 175 about 169.3.
    const auto videoRange = [](int full, bool chroma) {
        return chroma ? 128 + (full - 128) * 224.0 / 255 : 16 + full * 219.0 / 255;
    };
    const double y601 = kY;
    const double cb601 = kU;
    const double cr601 = kV;
    // The solid colour's samples read as BT.709 video range.
    const double y709 = 1.164 * (kY - 16);
    // The same samples read with the other matrix give 209, 107 and 46 instead of 200, 100 and 50.
    // Red and green differ by more than the tolerance of 3, so decoding with BT.601 by mistake
    // fails.
    const int r709 = clampByte(y709 + 1.793 * (kV - 128));
    const int g709 = clampByte(y709 - 0.213 * (kU - 128) - 0.533 * (kV - 128));
    const int b709 = clampByte(y709 + 2.112 * (kU - 128));
    struct Case {
        const char* what;
        RawPixelFormat format;
        uint32_t width, height;
        size_t padding;
        YuvMatrix matrix;
        YuvRange range;
        bool nv12;         // else BGRA of the picture's size
        double y, cb, cr;  // NV12: the samples expected
        int r, g, b;       // BGRA: the colour expected
    };
    // The MJPG row is marked as video range but its samples are full range, as JPEG stores them.
    // Luma of about 124.2 has to be squeezed to about 122.7, which is why the row expects the
    // plain BT.601 values. A converter that believed the range field would give 124, so that row's
    // luma alone, with its tolerance of 3, would not tell the two apart.
    const Case cases[] = {
        {"YUY2 at the fill size", RawPixelFormat::YUY2, 64, 36, 0, YuvMatrix::Bt601,
         YuvRange::Video, true, y601, cb601, cr601, 0, 0, 0},
        {"YUY2 enlarged, padded", RawPixelFormat::YUY2, 32, 24, 8, YuvMatrix::Bt601,
         YuvRange::Video, true, y601, cb601, cr601, 0, 0, 0},
        {"YUY2 shrunk, odd size", RawPixelFormat::YUY2, 129, 73, 0, YuvMatrix::Bt601,
         YuvRange::Video, true, y601, cb601, cr601, 0, 0, 0},
        {"NV12 cropped", RawPixelFormat::NV12, 64, 48, 6, YuvMatrix::Bt601, YuvRange::Video, true,
         y601, cb601, cr601, 0, 0, 0},
        {"NV12 scaled", RawPixelFormat::NV12, 96, 54, 0, YuvMatrix::Bt601, YuvRange::Video, true,
         y601, cb601, cr601, 0, 0, 0},
        {"I420 full range", RawPixelFormat::I420, 64, 36, 0, YuvMatrix::Bt601, YuvRange::Full, true,
         videoRange(kY, false), videoRange(kU, true), videoRange(kV, true), 0, 0, 0},
        {"I420 full range, scaled", RawPixelFormat::I420, 48, 30, 0, YuvMatrix::Bt601,
         YuvRange::Full, true, videoRange(kY, false), videoRange(kU, true), videoRange(kV, true), 0,
         0, 0},
        {"MJPG (full range)", RawPixelFormat::MJPG, 64, 48, 0, YuvMatrix::Bt601, YuvRange::Video,
         true, y601, cb601, cr601, 0, 0, 0},
        {"YUY2 in BT.709", RawPixelFormat::YUY2, 64, 36, 0, YuvMatrix::Bt709, YuvRange::Video,
         false, 0, 0, 0, r709, g709, b709},
        {"NV12 in BT.709", RawPixelFormat::NV12, 40, 30, 0, YuvMatrix::Bt709, YuvRange::Video,
         false, 0, 0, 0, r709, g709, b709},
        {"BGRx", RawPixelFormat::BGRx, 40, 30, 0, YuvMatrix::Bt601, YuvRange::Video, false, 0, 0, 0,
         kR, kG, kB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameConverter converter;
        // The fill size has to be set before convert; without it the same pictures come out as
        // BGRA, as in the test above.
        ASSERT_TRUE(converter.setYuvFill(kFillWidth, kFillHeight));
        auto t = solidFrame(c.format, c.width, c.height, c.padding);
        t.frame.matrix = c.matrix;
        t.frame.range = c.range;
        auto buffer = converter.convert(t.frame);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->lockCount(), 0);
        if (!c.nv12) {
            EXPECT_EQ(buffer->pixelFormat(), video::kPixelFormat32BGRA);
            EXPECT_EQ(buffer->width(), c.width);
            // The pixel in the middle is enough for a solid colour. The divisions come before the
            // multiplications, so the offset falls on a whole row and a whole pixel.
            const uint8_t* p = buffer->baseAddressOfPlane(0) +
                               buffer->height() / 2 * buffer->bytesPerRow() + c.width / 2 * 4;
            // libyuv caps its blue coefficient at 2.0 (BT.709 asks 2.112): blue may lag by a few.
            EXPECT_NEAR(p[2], c.r, 3);
            EXPECT_NEAR(p[1], c.g, 3);
            EXPECT_NEAR(p[0], c.b, 6);
            continue;
        }
        ASSERT_EQ(buffer->pixelFormat(), video::kPixelFormatNV12);
        EXPECT_EQ(buffer->width(), kFillWidth);
        EXPECT_EQ(buffer->height(), kFillHeight);
        // JPEG compression moves a solid colour by a code value or two.
        const double tolerance = c.format == RawPixelFormat::MJPG ? 3 : 1;
        // Steps of 5 and 7 visit odd and even positions and still end exactly on the last row, 35,
        // and the last column, 63.
        for (size_t y = 0; y < kFillHeight; y += 5) {
            for (size_t x = 0; x < kFillWidth; x += 7) {
                EXPECT_NEAR(buffer->baseAddressOfPlane(0)[y * buffer->bytesPerRowOfPlane(0) + x],
                            c.y, tolerance);
                // One chroma pair serves a block of 2x2 pixels, and x / 2 * 2 finds its first
                // byte: x = 63 gives byte 62, the last pair of the row.
                const uint8_t* pair = buffer->baseAddressOfPlane(1) +
                                      y / 2 * buffer->bytesPerRowOfPlane(1) + x / 2 * 2;
                EXPECT_NEAR(pair[0], c.cb, tolerance);
                EXPECT_NEAR(pair[1], c.cr, tolerance);
            }
        }
    }
}

// The crop keeps one side whole and trims the other to 16:9. For 720x1280 the exact height is 405
// and the table expects 404, with y at (1280 - 404) / 2 = 438. For 1000x1000 it is 562.5 and the
// table expects 564, with y at 218. Offsets and sizes are all even, so the crop starts and ends on
// whole chroma samples.
TEST(FrameConverterTest, AspectFillCropIsCentredAndEven) {
    struct Case {
        uint32_t width, height;
        FrameConverter::Crop crop;
    };
    const Case cases[] = {
        {1280, 720, {0, 0, 1280, 720}},    {640, 480, {0, 60, 640, 360}},
        {1920, 1080, {0, 0, 1920, 1080}},  {1280, 960, {0, 120, 1280, 720}},
        {720, 1280, {0, 438, 720, 404}},   {2560, 720, {640, 0, 1280, 720}},
        {1000, 1000, {0, 218, 1000, 564}},
    };
    for (const Case& c : cases) {
        const auto crop = FrameConverter::aspectFillCrop(c.width, c.height, 1280, 720);
        EXPECT_EQ(crop.x, c.crop.x) << c.width << "x" << c.height;
        EXPECT_EQ(crop.y, c.crop.y) << c.width << "x" << c.height;
        EXPECT_EQ(crop.width, c.crop.width) << c.width << "x" << c.height;
        EXPECT_EQ(crop.height, c.crop.height) << c.width << "x" << c.height;
    }
    FrameConverter converter;
    // NV12 shares chroma between pairs of pixels, so an odd width is refused. A single zero is
    // refused too, but zero for both is accepted.
    EXPECT_FALSE(converter.setYuvFill(1281, 720));
    EXPECT_FALSE(converter.setYuvFill(0, 720));
    EXPECT_TRUE(converter.setYuvFill(0, 0));
}

// Some senders put all planes into one block and describe only the first. The converter then has
// to find the chroma from the stride and height: 64 * 36 = 2304 is where it starts, and for I420
// the V plane follows at 2304 + 32 * 18 = 2880. Both formats end at 3456 bytes.
TEST(FrameConverterTest, ContiguousPlanesAreSplitByTheLumaStride) {
    for (auto format : {RawPixelFormat::NV12, RawPixelFormat::I420}) {
        auto t = solidFrame(format, 64, 36, 0);
        std::vector<uint8_t> block;
        for (const auto& plane : t.planes) {
            block.insert(block.end(), plane.begin(), plane.end());
        }
        // Copies only the description, not the pixels. With planeCount at 1 the old entries for
        // the chroma planes no longer count, and the first one points into block, which has to
        // outlive the conversions.
        RawFrame frame = t.frame;
        frame.planeCount = 1;
        frame.planes[0] = {block.data(), block.size(), 64};
        FrameConverter converter;
        auto buffer = converter.convert(frame);
        ASSERT_TRUE(buffer);
        expectSolid(*buffer, format == RawPixelFormat::NV12 ? "NV12 block" : "I420 block");

        // One byte short of the last chroma row: refused, never read past the end.
        frame.planes[0].size = block.size() - 1;
        EXPECT_FALSE(converter.convert(frame));
    }
}

// Each row starts from a picture that would convert and breaks one thing in its description, so a
// refusal can be traced to that one fault.
TEST(FrameConverterTest, RefusesMalformedPictures) {
    struct Case {
        const char* what;
        TestFrame frame;
        std::function<void(RawFrame&)> breakIt;
    };
    // The rows are added as temporaries, which moves their plane vectors. An initializer list
    // would copy them, and the copied frames would point at bytes freed together with the list.
    std::vector<Case> cases;
    // A full picture takes 128 * 36 = 4608 bytes, and this one claims 4607.
    cases.push_back({"plane one byte short", solidFrame(RawPixelFormat::YUY2, 64, 36, 0),
                     [](RawFrame& f) { f.planes[0].size -= 1; }});
    cases.push_back({"stride below the row", solidFrame(RawPixelFormat::BGRx, 64, 36, 0),
                     [](RawFrame& f) { f.planes[0].bytesPerRow = 64 * 4 - 4; }});
    // Two planes fit neither accepted form of I420, three separate planes or one block.
    cases.push_back({"chroma plane missing", solidFrame(RawPixelFormat::I420, 64, 36, 0),
                     [](RawFrame& f) { f.planeCount = 2; }});
    cases.push_back({"no memory", solidFrame(RawPixelFormat::NV12, 64, 36, 0),
                     [](RawFrame& f) { f.planes[1].data = nullptr; }});
    cases.push_back({"zero width", solidFrame(RawPixelFormat::YUY2, 64, 36, 0),
                     [](RawFrame& f) { f.width = 0; }});
    cases.push_back({"absurd height", solidFrame(RawPixelFormat::YUY2, 64, 36, 0),
                     [](RawFrame& f) { f.height = 100000; }});
    cases.push_back({"not a JPEG", solidFrame(RawPixelFormat::MJPG, 64, 48, 0), [](RawFrame& f) {
                         // Static, because the frame keeps the pointer after the lambda has
                         // returned and convert reads it later.
                         static const uint8_t garbage[64] = {1, 2, 3};
                         f.planes[0] = {garbage, sizeof(garbage), 0};
                     }});
    // Eight bytes keep the marker that opens a JPEG but hold no picture, so checking only the
    // start is not enough.
    cases.push_back({"JPEG cut after its header", solidFrame(RawPixelFormat::MJPG, 64, 48, 0),
                     [](RawFrame& f) { f.planes[0].size = 8; }});
    for (auto& c : cases) {
        FrameConverter converter;
        c.breakIt(c.frame.frame);
        EXPECT_FALSE(converter.convert(c.frame.frame)) << c.what;
    }
}

// A buffer counts as in use for as long as someone holds a reference to it. The test first holds
// as many as are allowed, then releases them and checks that later pictures come from the same
// set.
TEST(FrameConverterTest, RecyclesBuffersAndRefusesWhenAllAreHeld) {
    FrameConverter converter;
    auto t = solidFrame(RawPixelFormat::YUY2, 64, 36, 0);
    std::vector<video::PixelBufferRef> held;
    for (size_t i = 0; i < FrameConverter::kMaxBuffersInUse; ++i) {
        held.push_back(converter.convert(t.frame));
        ASSERT_TRUE(held.back());
    }
    EXPECT_FALSE(converter.convert(t.frame)) << "every buffer is held by the store or renderer";

    // Plain pointers, which identify the buffers without keeping them in use.
    std::set<const video::PixelBuffer*> seen;
    for (auto& b : held) {
        seen.insert(b.get());
    }
    held.clear();
    // Each picture is released at the end of its round, so a buffer is free for the next. A buffer
    // with a new address would make the set grow beyond the limit.
    for (int i = 0; i < 50; ++i) {
        auto buffer = converter.convert(t.frame);
        ASSERT_TRUE(buffer);
        seen.insert(buffer.get());
    }
    EXPECT_EQ(seen.size(), FrameConverter::kMaxBuffersInUse) << "steady capture allocates nothing";

    // A new picture size gets buffers of that size.
    auto larger = solidFrame(RawPixelFormat::YUY2, 128, 72, 0);
    auto buffer = converter.convert(larger.frame);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->width(), 128u);
}

// Pictures of the fill size are drawn in the picture pool's buffers (the frame pool, where a
// picture can go on as the frame itself) while the pool spares one, and in the converter's own
// otherwise; a buffer the pool hands over says nothing of what it showed before.
TEST(FrameConverterTest, FillsInThePicturePoolWhileItSparesABuffer) {
    auto pool = video::PixelBufferPool::create(
        {.width = 64, .height = 36, .pixelFormat = video::kPixelFormatNV12});
    ASSERT_TRUE(pool);
    FrameConverter converter;
    ASSERT_TRUE(converter.setYuvFill(64, 36));
    // With a threshold of 5 and 2 to be kept available, the converter may hold 3 of the pool's
    // buffers at a time. That is why the fourth picture of the fill size below has to come from
    // elsewhere.
    converter.setPicturePool(pool, {.allocationThreshold = 5, .keepAvailable = 2});

    {
        // Marks a buffer with content and gives it back at the end of this block. If the converter
        // reused it without clearing it, the content check below would find the old mark.
        auto [status, earlier] = pool->createPixelBuffer({});
        ASSERT_EQ(status, video::PoolStatus::Success);
        earlier->setContent(std::make_shared<const video::PixelBuffer::Content>());
    }
    struct Step {
        const char* name;
        RawPixelFormat format;
        uint32_t width, height;
        bool inPool;
    };
    // The order matters, because every picture stays held: the first three use up what the pool
    // spares, and the fourth would fit but finds none left. The last is BGRA, which an NV12 pool
    // cannot hold.
    const Step steps[] = {
        {"YUY2 of the fill size", RawPixelFormat::YUY2, 64, 36, true},
        {"NV12 scaled to the fill", RawPixelFormat::NV12, 32, 24, true},
        {"Motion-JPEG decoded to the fill", RawPixelFormat::MJPG, 64, 48, true},
        {"the pool would keep only two", RawPixelFormat::YUY2, 64, 36, false},
        {"BGRx is never the fill", RawPixelFormat::BGRx, 64, 36, false},
    };
    std::vector<video::PixelBufferRef> held;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto t = solidFrame(step.format, step.width, step.height, 0);
        auto picture = converter.convert(t.frame);
        ASSERT_TRUE(picture);
        EXPECT_EQ(pool->isHandedOut(*picture), step.inPool);
        if (step.inPool) {
            EXPECT_FALSE(picture->content()) << "the frame the buffer showed before is gone";
        }
        held.push_back(picture);
    }
    // Only the three pictures count; the buffer marked at the start has long been returned.
    EXPECT_EQ(pool->buffersInUse(), 3u);
}

}  // namespace
}  // namespace orvane::capture
