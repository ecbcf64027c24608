// How true a camera picture stays on its way into the frame, judged against the truth rather than
// against an earlier build's frames: the very picture the camera sent, decoded, fitted (aspect
// fill) and encoded again in double precision with exact matrices and a linear filter scaled to the
// picture's scale, then 4:2:0 chroma as the mean of each 2x2 block. The camera's frame is compared
// with that sample by sample, apart over flat areas and over edges (where the reference moves by
// more than a few code values within a sample's neighbours), as PSNR and the largest error.
//
// Two paths make each frame: the camera's (BT.601 YUV pictures fitted in YUV, other matrices
// through RGB with their own matrix), and the path every picture took before, through BGRA with
// the BT.601 video-range matrix whatever the camera declared. The camera's path must be at least
// as close to the truth as the old one on every case, and within the case's limits.
// `-V` / --gtest_filter='CameraPictureAccuracy*' prints the figures of both.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "ComposeTestSupport.h"
#include "PictureAccuracy.h"
#include "platform/capture/FrameConverter.h"
#include "support/JpegEncoder.h"
#include "support/JpegReference.h"

namespace orvane {
namespace {

using namespace accuracy;
using namespace composetest;
using capture::RawFrame;
using capture::RawPixelFormat;
using capture::YuvMatrix;
using capture::YuvRange;

// The scene every source shows, laid out relative to its size: saturated and 75 % colour bars
// (colour conversion, clipping), a soft gradient (rounding) and a hard-edged checker of strong
// colours (the scaling filter and chroma at edges). u, v in [0, 1), v down.
Rgbf scene(double u, double v) {
    static constexpr std::array<Rgbf, 8> kBars{{
        {1, 1, 1},
        {0.75, 0.75, 0},
        {0, 0.75, 0.75},
        {0, 1, 0},
        {0.75, 0, 0.75},
        {1, 0, 0},
        {0, 0, 0.75},
        {0, 0, 0},
    }};
    if (v < 0.4) {
        return kBars[size_t(u * 8) % 8];
    }
    if (v < 0.7) {
        return {1 - u, 0.25 + u / 2, u};
    }
    const bool light = (int(u * 16) + int((v - 0.7) * 16 / 0.3 * 0.6)) % 2 == 0;
    return light ? Rgbf{0.9, 0.15, 0.1} : Rgbf{0.1, 0.3, 0.85};
}

// A camera picture as it arrives, and its samples: luma per pixel, chroma per pair (4:2:2) or
// per 2x2 block (4:2:0), each chroma sample sited at the centre of the pixels it covers.
struct Source {
    RawFrame frame;
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;
    Matrix matrix = kBt601;
    YuvRange range = YuvRange::Video;
    std::vector<double> luma;    // width x height, row 0 at the top
    std::vector<double> cb, cr;  // chromaWidth x chromaHeight
    int chromaWidth = 0;
    int chromaHeight = 0;

    void shape(int w, int h, bool halfHeightChroma) {
        width = w;
        height = h;
        chromaWidth = (w + 1) / 2;
        chromaHeight = halfHeightChroma ? (h + 1) / 2 : h;
        luma.resize(size_t(w) * size_t(h));
        cb.resize(size_t(chromaWidth) * size_t(chromaHeight));
        cr.resize(cb.size());
    }
};

// YUY2 of the scene in the given matrix, video range; each pair's chroma is the pair's mean.
Source yuy2Source(int width, int height, const Matrix& m, YuvMatrix declared) {
    Source s;
    s.shape(width, height, false);
    s.matrix = m;
    s.bytes.resize(size_t(width) * 2 * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            const auto at = [&](int px) {
                return encode(m, scene((px + 0.5) / width, (y + 0.5) / height), YuvRange::Video);
            };
            const YCbCr a = at(x);
            const YCbCr b = at(x + 1);
            uint8_t* out = s.bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 2;
            out[0] = quantize(a.y);
            out[1] = quantize((a.cb + b.cb) / 2);
            out[2] = quantize(b.y);
            out[3] = quantize((a.cr + b.cr) / 2);
            s.luma[size_t(y) * size_t(width) + size_t(x)] = out[0];
            s.luma[size_t(y) * size_t(width) + size_t(x + 1)] = out[2];
            s.cb[size_t(y) * size_t(s.chromaWidth) + size_t(x / 2)] = out[1];
            s.cr[size_t(y) * size_t(s.chromaWidth) + size_t(x / 2)] = out[3];
        }
    }
    s.frame.format = RawPixelFormat::YUY2;
    s.frame.width = uint32_t(width);
    s.frame.height = uint32_t(height);
    s.frame.planes[0] = {s.bytes.data(), s.bytes.size(), size_t(width) * 2};
    s.frame.planeCount = 1;
    s.frame.matrix = declared;
    return s;
}

// NV12 of the scene in BT.601 video range; each 2x2 block's chroma is the block's mean.
Source nv12Source(int width, int height) {
    Source s;
    s.shape(width, height, true);
    const size_t lumaBytes = size_t(width) * size_t(height);
    s.bytes.resize(lumaBytes * 3 / 2);
    uint8_t* luma = s.bytes.data();
    uint8_t* chroma = luma + lumaBytes;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            double cb = 0;
            double cr = 0;
            for (int i = 0; i < 4; ++i) {
                const int px = x + i % 2;
                const int py = y + i / 2;
                const YCbCr c =
                    encode(kBt601, scene((px + 0.5) / width, (py + 0.5) / height), YuvRange::Video);
                luma[size_t(py) * size_t(width) + size_t(px)] = quantize(c.y);
                cb += c.cb / 4;
                cr += c.cr / 4;
            }
            uint8_t* pair = chroma + size_t(y / 2) * size_t(width) + size_t(x);
            pair[0] = quantize(cb);
            pair[1] = quantize(cr);
            for (int i = 0; i < 4; ++i) {
                const size_t at = size_t(y + i / 2) * size_t(width) + size_t(x + i % 2);
                s.luma[at] = luma[at];
            }
            s.cb[size_t(y / 2) * size_t(s.chromaWidth) + size_t(x / 2)] = pair[0];
            s.cr[size_t(y / 2) * size_t(s.chromaWidth) + size_t(x / 2)] = pair[1];
        }
    }
    s.frame.format = RawPixelFormat::NV12;
    s.frame.width = uint32_t(width);
    s.frame.height = uint32_t(height);
    s.frame.planes[0] = {luma, lumaBytes, size_t(width)};
    s.frame.planes[1] = {chroma, lumaBytes / 2, size_t(width)};
    s.frame.planeCount = 2;
    return s;
}

// What a Motion-JPEG picture shows: the test scene, or a photo as a webcam takes one.
enum class Content { Scene, Photo };

// A Motion-JPEG picture; its truth is what its coefficients say, decoded in double precision
// (JpegReference.h), BT.601 full range as JFIF defines it. A grey picture's chroma is neutral.
Source jpegSource(int width, int height, testing::JpegSampling sampling, Content content,
                  int quality) {
    Source s;
    s.range = YuvRange::Full;
    if (content == Content::Photo) {
        s.bytes = testing::cameraLikeJpeg(uint32_t(width), uint32_t(height), quality, sampling);
    } else {
        s.bytes = testing::encodeJpeg(
            uint32_t(width), uint32_t(height), quality,
            [&](uint32_t x, uint32_t y) {
                const Rgbf c = scene((x + 0.5) / width, (y + 0.5) / height);
                return testing::Rgb8{quantize(c.r * 255), quantize(c.g * 255), quantize(c.b * 255)};
            },
            sampling);
    }
    const testing::JpegReferencePlanes truth = testing::decodeJpegReference(s.bytes);
    EXPECT_EQ(truth.width, uint32_t(width));
    s.width = width;
    s.height = height;
    s.luma = truth.y;
    if (truth.chromaWidth == 0) {
        s.chromaWidth = (width + 1) / 2;
        s.chromaHeight = (height + 1) / 2;
        s.cb.assign(size_t(s.chromaWidth) * size_t(s.chromaHeight), 128);
        s.cr = s.cb;
    } else {
        s.chromaWidth = int(truth.chromaWidth);
        s.chromaHeight = int(truth.chromaHeight);
        s.cb = truth.cb;
        s.cr = truth.cr;
    }
    s.frame.format = RawPixelFormat::MJPG;
    s.frame.width = uint32_t(width);
    s.frame.height = uint32_t(height);
    s.frame.planes[0] = {s.bytes.data(), s.bytes.size(), 0};
    s.frame.planeCount = 1;
    return s;
}

// Which source samples, with which weights, make the value at pixel position `at` of a plane
// whose sample k sits at k * pitch + offset (pixel i's centre is at i): a tent as wide as the
// plane's sample pitch or the output pixel's footprint, whichever is wider.
using Taps = std::vector<std::pair<int, double>>;

Taps tapsAt(int count, double pitch, double at, double footprint) {
    const double offset = (pitch - 1) / 2;
    const double radius = std::max(pitch, footprint);
    Taps taps;
    double total = 0;
    const int first = int(std::floor((at - radius - offset) / pitch));
    const int last = int(std::ceil((at + radius - offset) / pitch));
    for (int k = first; k <= last; ++k) {
        const double weight = std::max(0.0, 1 - std::abs(k * pitch + offset - at) / radius);
        if (weight > 0) {
            taps.emplace_back(std::clamp(k, 0, count - 1), weight);
            total += weight;
        }
    }
    for (auto& tap : taps) {
        tap.second /= total;
    }
    return taps;
}

double filtered(const std::vector<double>& plane, int planeWidth, const Taps& across,
                const Taps& down) {
    double sum = 0;
    for (const auto& [row, wy] : down) {
        for (const auto& [column, wx] : across) {
            sum += wy * wx * plane[size_t(row) * size_t(planeWidth) + size_t(column)];
        }
    }
    return sum;
}

// The truth of a frame: the source's samples taken as a continuous picture (linear between sample
// sites, chroma sited at the centre of the pixels it covers), fitted to 1280x720 (aspect fill) with
// a tent filter as wide as a source sample or an output pixel, whichever is wider, and evaluated at
// each output sample's own site: luma at every pixel centre, chroma at the centre of each 2x2
// block. The matrix change to BT.601 video range is the exact linear one, on the three components
// at the same site; nothing is rounded or clipped.
Planes reference(const Source& s) {
    const double scale = std::max(double(kWidth) / s.width, double(kHeight) / s.height);
    const double footprint = 1 / scale;  // source pixels per output pixel
    const double left = (s.width - kWidth / scale) / 2;
    const double top = (s.height - kHeight / scale) / 2;
    const double chromaPitchX = double(s.width) / s.chromaWidth;
    const double chromaPitchY = double(s.height) / s.chromaHeight;
    // Taps of the luma and chroma planes for output positions `step` pixels apart, first at step/2.
    struct AxisTaps {
        std::vector<Taps> luma, chroma;
    };
    const auto axis = [&](int outputs, double step, double origin, int lumaCount, int chromaCount,
                          double chromaPitch) {
        AxisTaps t;
        for (int i = 0; i < outputs; ++i) {
            const double at = origin + (i + 0.5) * step / scale - 0.5;
            t.luma.push_back(tapsAt(lumaCount, 1, at, footprint));
            t.chroma.push_back(tapsAt(chromaCount, chromaPitch, at, footprint));
        }
        return t;
    };
    const AxisTaps lumaX = axis(kWidth, 1, left, s.width, s.chromaWidth, chromaPitchX);
    const AxisTaps lumaY = axis(kHeight, 1, top, s.height, s.chromaHeight, chromaPitchY);
    const AxisTaps chromaX = axis(kWidth / 2, 2, left, s.width, s.chromaWidth, chromaPitchX);
    const AxisTaps chromaY = axis(kHeight / 2, 2, top, s.height, s.chromaHeight, chromaPitchY);
    // The source's three components at one output site, as BT.601 video-range code values.
    const auto at = [&](const AxisTaps& across, const AxisTaps& down, int x, int y) {
        const YCbCr c{
            filtered(s.luma, s.width, across.luma[size_t(x)], down.luma[size_t(y)]),
            filtered(s.cb, s.chromaWidth, across.chroma[size_t(x)], down.chroma[size_t(y)]),
            filtered(s.cr, s.chromaWidth, across.chroma[size_t(x)], down.chroma[size_t(y)])};
        // Unclipped, so linear: the exact change of matrix and range.
        return encode(kBt601, decode(s.matrix, c, s.range), YuvRange::Video);
    };
    Planes p;
    p.y.resize(size_t(kWidth) * kHeight);
    p.cb.resize(size_t(kWidth / 2) * (kHeight / 2));
    p.cr.resize(p.cb.size());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            p.y[size_t(y) * kWidth + size_t(x)] = at(lumaX, lumaY, x, y).y;
        }
    }
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            const YCbCr c = at(chromaX, chromaY, x, y);
            p.cb[size_t(y) * (kWidth / 2) + size_t(x)] = c.cb;
            p.cr[size_t(y) * (kWidth / 2) + size_t(x)] = c.cr;
        }
    }
    return p;
}

// The frame the camera shows for the picture, with no caption, converted as `converter` does.
video::PixelBufferRef frameOf(capture::FrameConverter& converter, const RawFrame& picture) {
    CaptionFolder folder;
    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    // A stopped clock: however long a busy machine takes from here to the render, the picture
    // stays fresh.
    Access(*source).setClock([] { return 1000.0; });
    Access(*source).captions().reload();
    auto converted = converter.convert(picture);
    EXPECT_TRUE(converted);
    if (!converted) {
        return nullptr;
    }
    Access(*source).storeFreshFrame(std::move(converted));
    auto nv12 = makeNV12();
    Access(*source).render(*nv12);
    return nv12;
}

using S = testing::JpegSampling;

struct Case {
    const char* name;
    std::function<Source()> source;
    Limits limits;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CameraPictureAccuracy : public ::testing::TestWithParam<Case> {};

TEST_P(CameraPictureAccuracy, CameraPathIsAsCloseToTheTruthAsTheOldPathAndWithinLimits) {
    const Case& c = GetParam();
    const Source source = c.source();
    const Planes truth = reference(source);

    capture::FrameConverter camera;
    ASSERT_TRUE(camera.setYuvFill(kWidth, kHeight));
    const auto cameraFrame = frameOf(camera, source.frame);
    // The old path: BGRA at the picture's size, BT.601 video range for every raw YUV picture.
    capture::FrameConverter old;
    RawFrame oldPicture = source.frame;
    oldPicture.matrix = YuvMatrix::Bt601;
    const auto oldFrame = frameOf(old, oldPicture);
    ASSERT_TRUE(cameraFrame && oldFrame);

    const Figures now = compare(*cameraFrame, truth);
    const Figures before = compare(*oldFrame, truth);
    std::printf("%s\n  %s\n  %s\n", c.name, line("camera", now).c_str(),
                line("old", before).c_str());

    expectAsCloseAndWithin(now, before, c.limits);
}

// Measured figures less a margin (about 1 dB, half a code value). At 1280x720 a BT.601 picture is
// only repacked: exact but for the rounding of 4:2:2 chroma rows averaged in pairs. BT.709 goes
// through 8-bit RGB, which costs a few code values of chroma even on flat colours. A Motion-JPEG
// picture of any sampling is as close as its 8-bit samples allow (one code value on flat areas and
// edges alike at the fill size); its limits are the figures it had before its planes went straight
// into the frame (4:2:0 and 4:2:2 planes scaled, 4:4:4 and grey through BGRA), less a tenth of a dB
// (three at other sizes, where libyuv's scaling may round otherwise on another CPU), so that no
// sampling loses accuracy.
const Case kCases[] = {
    {"yuy2_1280x720_bt601",
     [] { return yuy2Source(1280, 720, kBt601, YuvMatrix::Bt601); },
     {90, 0.1, 90, 0.1, 90, 0.1, 60, 1}},
    {"yuy2_640x480_bt601",
     [] { return yuy2Source(640, 480, kBt601, YuvMatrix::Bt601); },
     {75, 0.5, 58, 1, 65, 0.5, 60, 1}},
    {"yuy2_1920x1080_bt601",
     [] { return yuy2Source(1920, 1080, kBt601, YuvMatrix::Bt601); },
     {78, 0.5, 38.5, 21, 70, 0.5, 30.5, 21.5}},
    {"yuy2_1280x720_bt709",
     [] { return yuy2Source(1280, 720, kBt709, YuvMatrix::Bt709); },
     {49, 2.5, 39.5, 12, 41.5, 5.5, 42, 5.5}},
    {"yuy2_640x480_bt709",
     [] { return yuy2Source(640, 480, kBt709, YuvMatrix::Bt709); },
     {49, 2.5, 43, 6.5, 42, 5.5, 26, 23}},
    {"yuy2_1920x1080_bt709",
     [] { return yuy2Source(1920, 1080, kBt709, YuvMatrix::Bt709); },
     {49, 2.5, 37.5, 21, 41.5, 5.5, 28, 21.5}},
    {"nv12_640x480_bt601", [] { return nv12Source(640, 480); }, {75, 0.5, 58, 1, 65, 0.5, 58, 1}},
    {"mjpg420_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv420, Content::Scene, 90); },
     {60.2, 1.1, 57.9, 1.1, 57.8, 1.1, 56.4, 1.1}},
    {"mjpg420_640x480",
     [] { return jpegSource(640, 480, S::Yuv420, Content::Scene, 90); },
     {59.1, 1.4, 56.9, 1.4, 57.3, 1.7, 55.3, 2}},
    {"mjpg422_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv422, Content::Scene, 90); },
     {60.2, 1.1, 57.9, 1.1, 57.8, 1.3, 56.8, 1.3}},
    {"mjpg444_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv444, Content::Scene, 90); },
     {59.2, 1.3, 57.8, 1.3, 52.1, 2, 51, 2}},
    {"mjpggrey_1280x720",
     [] { return jpegSource(1280, 720, S::Grey, Content::Scene, 90); },
     {60.1, 1.1, 57.9, 1.1, 90, 0.1, 90, 0.1}},
    {"photo420_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv420, Content::Photo, 85); },
     {56.6, 1.2, 56.4, 1.2, 56.7, 1.1, 56.4, 1.1}},
    {"photo422_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv422, Content::Photo, 85); },
     {56.6, 1.2, 56.4, 1.2, 56, 1.5, 55.4, 1.5}},
    {"photo444_1280x720",
     [] { return jpegSource(1280, 720, S::Yuv444, Content::Photo, 85); },
     {55.7, 1.6, 55.4, 2.1, 52.1, 2.2, 52, 2.5}},
    {"photogrey_1280x720",
     [] { return jpegSource(1280, 720, S::Grey, Content::Photo, 85); },
     {56.3, 1.3, 56.2, 1.2, 90, 0.1, 90, 0.1}},
    {"photo422_640x480",
     [] { return jpegSource(640, 480, S::Yuv422, Content::Photo, 85); },
     {55.5, 3, 55.4, 21.5, 55.9, 1.5, 55, 1.5}},
    {"photo444_640x480",
     [] { return jpegSource(640, 480, S::Yuv444, Content::Photo, 85); },
     {55.3, 3, 55.2, 22, 51.6, 2.7, 41, 20.3}},
    {"photogrey_1920x1080",
     [] { return jpegSource(1920, 1080, S::Grey, Content::Photo, 85); },
     {52.3, 5.1, 43.2, 27, 90, 0.1, 90, 0.1}},
};

INSTANTIATE_TEST_SUITE_P(Sources, CameraPictureAccuracy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace orvane
