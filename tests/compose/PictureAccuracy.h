#pragma once

// Judging a frame against the truth computed in double precision: exact Y'CbCr matrices, the
// reference's planes, and the errors of a frame against them apart over flat areas and over edges
// (where the reference moves by more than a few code values within a sample's neighbours), as
// PSNR and the largest error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "platform/capture/FrameConverter.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::accuracy {

using capture::YuvRange;

constexpr int kWidth = kCameraWidth;
constexpr int kHeight = kCameraHeight;

struct Rgbf {
    double r, g, b;
};

// Luma weights of red and blue; green takes the rest.
struct Matrix {
    double kr, kb;
};
constexpr Matrix kBt601{0.299, 0.114};
constexpr Matrix kBt709{0.2126, 0.0722};

// Code values, unrounded: luma 16..235, chroma 16..240 around 128 (video range) or 0..255 (full).
struct YCbCr {
    double y, cb, cr;
};

// R'G'B' in [0, 1] (beyond it for colours outside the gamut) to code values.
inline YCbCr encode(const Matrix& m, const Rgbf& c, YuvRange range) {
    const double y = m.kr * c.r + (1 - m.kr - m.kb) * c.g + m.kb * c.b;
    const double pb = (c.b - y) / (2 * (1 - m.kb));
    const double pr = (c.r - y) / (2 * (1 - m.kr));
    if (range == YuvRange::Full) {
        return {255 * y, 128 + 255 * pb, 128 + 255 * pr};
    }
    return {16 + 219 * y, 128 + 224 * pb, 128 + 224 * pr};
}

// The inverse of encode(), unclipped.
inline Rgbf decode(const Matrix& m, const YCbCr& c, YuvRange range) {
    const bool full = range == YuvRange::Full;
    const double y = full ? c.y / 255 : (c.y - 16) / 219;
    const double pb = (c.cb - 128) / (full ? 255 : 224);
    const double pr = (c.cr - 128) / (full ? 255 : 224);
    const double r = y + 2 * (1 - m.kr) * pr;
    const double b = y + 2 * (1 - m.kb) * pb;
    const double g = (y - m.kr * r - m.kb * b) / (1 - m.kr - m.kb);
    return {r, g, b};
}

inline uint8_t quantize(double v) {
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// A 1280x720 frame as the truth has it, in BT.601 video-range code values.
struct Planes {
    std::vector<double> y;   // kWidth x kHeight
    std::vector<double> cb;  // kWidth/2 x kHeight/2
    std::vector<double> cr;
};

// Errors of one plane kind (luma, or both chroma planes) over flat areas or over edges.
struct Errors {
    double sumSquares = 0;
    double largest = 0;
    size_t samples = 0;

    void add(double error) {
        sumSquares += error * error;
        largest = std::max(largest, std::abs(error));
        ++samples;
    }
    double psnr() const {
        const double mse = samples ? sumSquares / double(samples) : 0;
        return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    }
};

struct Figures {
    Errors lumaFlat, lumaEdge, chromaFlat, chromaEdge;
};

// An edge sample: the reference moves by more than this many code values among its 3x3 neighbours.
constexpr double kEdgeSpread = 4;

inline bool onEdge(const std::vector<double>& plane, int width, int height, int x, int y) {
    double low = 1e9;
    double high = -1e9;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = std::clamp(x + dx, 0, width - 1);
            const int py = std::clamp(y + dy, 0, height - 1);
            const double v = plane[size_t(py) * size_t(width) + size_t(px)];
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    return high - low > kEdgeSpread;
}

// The frame's errors over rows [top, bottom) (even; the whole frame by default).
inline Figures compare(const video::PixelBuffer& frame, const Planes& ref, int top = 0,
                       int bottom = kHeight) {
    Figures f;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double got =
                frame.baseAddressOfPlane(0)[size_t(y) * frame.bytesPerRowOfPlane(0) + size_t(x)];
            const double error = got - ref.y[size_t(y) * kWidth + size_t(x)];
            (onEdge(ref.y, kWidth, kHeight, x, y) ? f.lumaEdge : f.lumaFlat).add(error);
        }
    }
    for (int y = top / 2; y < bottom / 2; ++y) {
        for (int x = 0; x < kWidth / 2; ++x) {
            const uint8_t* pair = frame.baseAddressOfPlane(1) +
                                  size_t(y) * frame.bytesPerRowOfPlane(1) + size_t(x) * 2;
            const size_t at = size_t(y) * (kWidth / 2) + size_t(x);
            const bool edge = onEdge(ref.cb, kWidth / 2, kHeight / 2, x, y) ||
                              onEdge(ref.cr, kWidth / 2, kHeight / 2, x, y);
            Errors& errors = edge ? f.chromaEdge : f.chromaFlat;
            errors.add(pair[0] - ref.cb[at]);
            errors.add(pair[1] - ref.cr[at]);
        }
    }
    return f;
}

// Lower bounds of PSNR (dB) and upper bounds of the largest error (code values) for a path, flat
// areas then edges, luma then chroma.
struct Limits {
    double lumaFlatPsnr, lumaFlatLargest, lumaEdgePsnr, lumaEdgeLargest;
    double chromaFlatPsnr, chromaFlatLargest, chromaEdgePsnr, chromaEdgeLargest;
};

inline std::string line(const char* path, const Figures& f) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%-6s luma flat %5.1f dB / %4.1f, edges %5.1f dB / %5.1f; "
                  "chroma flat %5.1f dB / %4.1f, edges %5.1f dB / %5.1f",
                  path, f.lumaFlat.psnr(), f.lumaFlat.largest, f.lumaEdge.psnr(),
                  f.lumaEdge.largest, f.chromaFlat.psnr(), f.chromaFlat.largest,
                  f.chromaEdge.psnr(), f.chromaEdge.largest);
    return text;
}

// `now` at least as close to the truth as `before` region by region (a hundredth of a dB for
// rounding), and within `limits`.
inline void expectAsCloseAndWithin(const Figures& now, const Figures& before,
                                   const Limits& limits) {
    const std::pair<const Errors*, const Errors*> regions[] = {
        {&now.lumaFlat, &before.lumaFlat},
        {&now.lumaEdge, &before.lumaEdge},
        {&now.chromaFlat, &before.chromaFlat},
        {&now.chromaEdge, &before.chromaEdge},
    };
    for (const auto& [n, b] : regions) {
        EXPECT_GE(n->psnr(), b->psnr() - 0.01);
    }
    EXPECT_GE(now.lumaFlat.psnr(), limits.lumaFlatPsnr);
    EXPECT_LE(now.lumaFlat.largest, limits.lumaFlatLargest);
    EXPECT_GE(now.lumaEdge.psnr(), limits.lumaEdgePsnr);
    EXPECT_LE(now.lumaEdge.largest, limits.lumaEdgeLargest);
    EXPECT_GE(now.chromaFlat.psnr(), limits.chromaFlatPsnr);
    EXPECT_LE(now.chromaFlat.largest, limits.chromaFlatLargest);
    EXPECT_GE(now.chromaEdge.psnr(), limits.chromaEdgePsnr);
    EXPECT_LE(now.chromaEdge.largest, limits.chromaEdgeLargest);
}

}  // namespace orvane::accuracy
