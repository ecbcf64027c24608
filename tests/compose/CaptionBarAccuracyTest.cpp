// How true the caption bar over a YUV camera's picture is, judged against the truth rather than an
// earlier build's frames: the bar exactly as the renderer draws it (premultiplied BGRA, the bar
// and its line of text) composited in double precision over the picture capture stores (NV12
// already fitted to the frame), in R'G'B' with the exact BT.601 video-range matrices, then encoded
// again with 4:2:0 chroma as the mean of each 2x2 block. The picture's chroma counts as constant
// over the block it covers, so that where the bar does not reach the truth is the picture itself;
// nothing is clipped (a colour outside the gamut stays the signal the camera sent).
//
// The frame is compared over the rows the bar covers, whole width, apart over flat areas and over
// edges (the picture's, and the text's antialiased ones), with the frame of the path such frames
// took before: those rows converted to BGRA, the bar drawn over them and converted back. The
// camera's path must be at least as close to the truth on every case, and within the case's
// limits. `-V` / --gtest_filter='CaptionBarAccuracy*' prints the figures of both.

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "ComposeTestSupport.h"
#include "PictureAccuracy.h"
#include "platform/capture/FrameConverter.h"
#include "platform/draw/DrawingContext.h"

namespace orvane {
namespace {

using namespace accuracy;
using namespace composetest;

// A YUY2 camera picture of `scene` (u, v in [0, 1), v down) in BT.601 video range, each pair's
// chroma the pair's mean, fitted to the frame as capture fits a YUV camera's picture.
video::PixelBufferRef fittedPicture(int width, int height,
                                    const std::function<Rgbf(double, double)>& scene) {
    std::vector<uint8_t> yuy2(size_t(width) * 2 * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            const auto at = [&](int px) {
                return encode(kBt601, scene((px + 0.5) / width, (y + 0.5) / height),
                              YuvRange::Video);
            };
            const YCbCr a = at(x);
            const YCbCr b = at(x + 1);
            uint8_t* out = yuy2.data() + (size_t(y) * size_t(width) + size_t(x)) * 2;
            out[0] = quantize(a.y);
            out[1] = quantize((a.cb + b.cb) / 2);
            out[2] = quantize(b.y);
            out[3] = quantize((a.cr + b.cr) / 2);
        }
    }
    capture::RawFrame frame;
    frame.format = capture::RawPixelFormat::YUY2;
    frame.width = uint32_t(width);
    frame.height = uint32_t(height);
    frame.planes[0] = {yuy2.data(), yuy2.size(), size_t(width) * 2};
    frame.planeCount = 1;
    capture::FrameConverter converter;
    EXPECT_TRUE(converter.setYuvFill(kWidth, kHeight));
    return converter.convert(frame);
}

// The caption bar for `text` drawn by a renderer of its own over the BGRA frame `canvas`.
void drawBar(video::PixelBuffer& canvas, const std::string& text) {
    FrameRenderer renderer;
    auto context = draw::DrawingContext::createBitmap(canvas.baseAddress(), kWidth, kHeight,
                                                      int(canvas.bytesPerRow()));
    ASSERT_TRUE(context);
    renderer.drawCaptionBar(text, *context, kWidth, kHeight);
}

// The caption bar for `text` as the renderer draws it, alone on a transparent frame.
video::PixelBufferRef barLayer(const std::string& text) {
    auto layer = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormat32BGRA);
    std::fill_n(layer->baseAddress(), layer->dataSize(), uint8_t(0));
    drawBar(*layer, text);
    return layer;
}

// Where the layer has any coverage: rows [top, bottom) and columns [left, right), rounded out to
// whole 2x2 chroma blocks.
struct Reach {
    int top = kHeight, bottom = 0, left = kWidth, right = 0;
};

Reach reachOf(const video::PixelBuffer& layer) {
    Reach r;
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* row = layer.baseAddressOfPlane(0) + size_t(y) * layer.bytesPerRow();
        for (int x = 0; x < kWidth; ++x) {
            if (row[x * 4 + 3] != 0) {
                r.top = std::min(r.top, y & ~1);
                r.bottom = std::max(r.bottom, (y + 2) & ~1);
                r.left = std::min(r.left, x & ~1);
                r.right = std::max(r.right, (x + 2) & ~1);
            }
        }
    }
    return r;
}

// The truth: the layer over the picture in R'G'B', in double precision.
Planes reference(const video::PixelBuffer& picture, const video::PixelBuffer& layer) {
    Planes p;
    p.y.resize(size_t(kWidth) * kHeight);
    p.cb.assign(size_t(kWidth / 2) * (kHeight / 2), 0);
    p.cr.assign(p.cb.size(), 0);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t* luma =
            picture.baseAddressOfPlane(0) + size_t(y) * picture.bytesPerRowOfPlane(0);
        const uint8_t* chroma =
            picture.baseAddressOfPlane(1) + size_t(y / 2) * picture.bytesPerRowOfPlane(1);
        const uint8_t* bgra = layer.baseAddressOfPlane(0) + size_t(y) * layer.bytesPerRow();
        for (int x = 0; x < kWidth; ++x) {
            const size_t pair = size_t(x / 2) * 2;
            const Rgbf under =
                decode(kBt601, {double(luma[x]), double(chroma[pair]), double(chroma[pair + 1])},
                       YuvRange::Video);
            const double cover = bgra[x * 4 + 3] / 255.0;
            const Rgbf over{bgra[x * 4 + 2] / 255.0 + (1 - cover) * under.r,
                            bgra[x * 4 + 1] / 255.0 + (1 - cover) * under.g,
                            bgra[x * 4 + 0] / 255.0 + (1 - cover) * under.b};
            const YCbCr c = encode(kBt601, over, YuvRange::Video);
            p.y[size_t(y) * kWidth + size_t(x)] = c.y;
            const size_t block = size_t(y / 2) * (kWidth / 2) + size_t(x / 2);
            p.cb[block] += c.cb / 4;
            p.cr[block] += c.cr / 4;
        }
    }
    return p;
}

// The path such frames took before: the picture in BGRA, the bar drawn over it, back to NV12.
video::PixelBufferRef throughBgra(const video::PixelBuffer& picture, const std::string& text) {
    auto canvas = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormat32BGRA);
    libyuv::NV12ToARGB(picture.baseAddressOfPlane(0), int(picture.bytesPerRowOfPlane(0)),
                       picture.baseAddressOfPlane(1), int(picture.bytesPerRowOfPlane(1)),
                       canvas->baseAddress(), int(canvas->bytesPerRow()), kWidth, kHeight);
    drawBar(*canvas, text);
    auto nv12 = makeNV12();
    libyuv::ARGBToNV12(canvas->baseAddress(), int(canvas->bytesPerRow()),
                       nv12->baseAddressOfPlane(0), int(nv12->bytesPerRowOfPlane(0)),
                       nv12->baseAddressOfPlane(1), int(nv12->bytesPerRowOfPlane(1)), kWidth,
                       kHeight);
    return nv12;
}

// The camera's frame: the picture stored as capture stores it, the caption from the caption file.
video::PixelBufferRef cameraFrame(const video::PixelBufferRef& picture, const std::string& text) {
    CaptionFolder folder;
    folder.writeCaption("{\"active\":true,\"text\":\"" + text +
                        "\",\"isPartial\":false,\"utteranceId\":\"u1\"}");
    auto source = makeSource();
    Access(*source).captions().reload();
    Access(*source).storeFreshFrame(picture);
    auto nv12 = makeNV12();
    Access(*source).render(*nv12);
    return nv12;
}

// Samples of `frame` outside `reach` that differ from the picture's.
size_t changedBeyond(const video::PixelBuffer& frame, const video::PixelBuffer& picture,
                     const Reach& reach) {
    size_t changed = 0;
    for (size_t plane = 0; plane < 2; ++plane) {
        const int shift = int(plane);
        for (int y = 0; y < kHeight >> shift; ++y) {
            const uint8_t* got =
                frame.baseAddressOfPlane(plane) + size_t(y) * frame.bytesPerRowOfPlane(plane);
            const uint8_t* was =
                picture.baseAddressOfPlane(plane) + size_t(y) * picture.bytesPerRowOfPlane(plane);
            const bool barRow = y >= reach.top >> shift && y < reach.bottom >> shift;
            for (int x = 0; x < kWidth; ++x) {
                const bool barColumn = x >= reach.left && x < reach.right;
                changed += !(barRow && barColumn) && got[x] != was[x];
            }
        }
    }
    return changed;
}

Rgbf flat(double, double) {
    return {0.40, 0.45, 0.50};
}
Rgbf saturated(double, double) {
    return {0.95, 0.10, 0.05};
}
// Hard-edged squares of strong colours, 1/32 of the width, under the bar and everywhere.
Rgbf checker(double u, double v) {
    const bool light = (int(u * 32) + int(v * 18)) % 2 == 0;
    return light ? Rgbf{0.9, 0.15, 0.1} : Rgbf{0.1, 0.3, 0.85};
}
// Black and white columns one picture pixel wide: the finest luma detail under the text.
Rgbf stripes(double u, double) {
    return int(u * 1280) % 2 == 0 ? Rgbf{0.05, 0.05, 0.05} : Rgbf{0.95, 0.95, 0.95};
}

struct Case {
    const char* name;
    int width, height;  // the camera's picture, before it is fitted
    Rgbf (*scene)(double, double);
    const char* caption;
    Limits limits;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CaptionBarAccuracy : public ::testing::TestWithParam<Case> {};

TEST_P(CaptionBarAccuracy, BarOverTheFittedPictureIsAsCloseToTheTruthAsBeforeAndWithinLimits) {
    const Case& c = GetParam();
    const video::PixelBufferRef picture = fittedPicture(c.width, c.height, c.scene);
    ASSERT_TRUE(picture);
    const video::PixelBufferRef layer = barLayer(c.caption);
    const Reach reach = reachOf(*layer);
    ASSERT_LT(reach.top, reach.bottom) << "no bar drawn";
    const Planes truth = reference(*picture, *layer);

    const auto camera = cameraFrame(picture, c.caption);
    const auto before = throughBgra(*picture, c.caption);
    const Figures now = compare(*camera, truth, reach.top, reach.bottom);
    const Figures old = compare(*before, truth, reach.top, reach.bottom);
    std::printf("%s (rows %d-%d, columns %d-%d)\n  %s\n  %s\n", c.name, reach.top, reach.bottom,
                reach.left, reach.right, line("camera", now).c_str(), line("old", old).c_str());
    expectAsCloseAndWithin(now, old, c.limits);
    // Beside and above the bar, the picture as it came.
    EXPECT_EQ(changedBeyond(*camera, *picture, reach), 0u);
}

constexpr const char* kCaption = "Good morning, everyone";
// Marks stacked over a capital rise above the bar; CJK and colour emoji come from fallback fonts
// and bring colour into the layer.
constexpr const char* kTallCaption =
    "A\u0308\u0301\u0302\u0303\u0308\u0301 \u4f60\u597d \U0001F44B\U0001F30D Good morning";

// Measured figures less about 1 dB. The largest error is the rounding of the exact result: the
// blend in YUV is the composite in R'G'B' itself, as the conversion is linear and the picture's
// chroma is one value over each 2x2 block.
const Case kCases[] = {
    {"flat_1280x720", 1280, 720, flat, kCaption, {81.5, 0.6, 62, 0.6, 64, 0.6, 58.5, 0.6}},
    {"flat_640x480", 640, 480, flat, kCaption, {81.5, 0.6, 62, 0.6, 64, 0.6, 58.5, 0.6}},
    {"saturated_1280x720", 1280, 720, saturated, kCaption, {70, 0.6, 59, 0.6, 63, 0.6, 57.5, 0.6}},
    {"checker_1280x720", 1280, 720, checker, kCaption, {61, 0.6, 57.5, 0.6, 66, 0.6, 60.5, 0.6}},
    {"checker_640x480", 640, 480, checker, kCaption, {60.5, 0.6, 58.5, 0.6, 65.5, 0.6, 61, 0.6}},
    {"stripes_1280x720", 1280, 720, stripes, kCaption, {63, 0.6, 70, 0.6, 64, 0.6, 60, 0.6}},
    {"stripes_640x480", 640, 480, stripes, kCaption, {71.5, 0.6, 61, 0.6, 64, 0.6, 60, 0.6}},
    {"tall_glyphs_over_checker_1280x720",
     1280,
     720,
     checker,
     kTallCaption,
     {62, 0.6, 58, 0.6, 67, 0.6, 60.5, 0.6}},
};

INSTANTIATE_TEST_SUITE_P(Pictures, CaptionBarAccuracy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace orvane
