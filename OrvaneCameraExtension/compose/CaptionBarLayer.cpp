#include "OrvaneCameraExtension/compose/CaptionBarLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

// BT.601 luma weights; the chroma weights follow from them.
constexpr double kKr = 0.299;
constexpr double kKb = 0.114;
constexpr double kKg = 1 - kKr - kKb;

// A premultiplied BGRA pixel's luma and chroma in video range, weighted by its coverage, times
// 255: black's 16 and grey's 128 count only as far as the pixel covers what is under it.
struct Weighted {
    double y, cb, cr;
};
Weighted weighted(const uint8_t* pixel) {
    const double b = pixel[0];
    const double g = pixel[1];
    const double r = pixel[2];
    const double alpha = pixel[3];
    const double luma = kKr * r + kKg * g + kKb * b;
    return {16 * alpha + 219 * luma, 128 * alpha + 224 * (b - luma) / (2 * (1 - kKb)),
            128 * alpha + 224 * (r - luma) / (2 * (1 - kKr))};
}

// Rounded and held to what a pixel of that coverage can carry, so that a blend never leaves 0..255.
uint32_t held(double value, double coverage) {
    return uint32_t(std::lround(std::clamp(value, 0.0, 255 * coverage)));
}

// The blends, kept to plain loops over arrays that the compiler turns into vector code. With
// v = layer + transparency * under (at most 255 * 255), (w + (w >> 8)) >> 8 for w = v + 128 is v /
// 255 rounded, exactly; for chroma (at most 1020 * 255), x = (v + 510) >> 2 and then (x + 1 + ((x +
// 1) >> 8)) >> 8 is v / 1020 rounded, exactly.
void blendLuma(const uint8_t* under, uint8_t* out, const uint16_t* layer,
               const uint8_t* transparency, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t w = layer[i] + uint32_t(transparency[i]) * under[i] + 128;
        out[i] = uint8_t((w + (w >> 8)) >> 8);
    }
}

void blendChroma(const uint8_t* under, uint8_t* out, const uint32_t* layer,
                 const uint16_t* transparency, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t x = ((layer[i] + uint32_t(transparency[i]) * under[i] + 510) >> 2) + 1;
        out[i] = uint8_t((x + (x >> 8)) >> 8);
    }
}

void copy(const uint8_t* from, uint8_t* to, size_t begin, size_t end) {
    if (from != to && end > begin) {
        std::memcpy(to + begin, from + begin, end - begin);
    }
}

}  // namespace

void CaptionBarLayer::assign(const uint8_t* bgra, size_t bytesPerRow, int width, int top,
                             int rows) {
    const auto alphaAt = [&](int x, int y) {
        return bgra[size_t(y) * bytesPerRow + size_t(x) * 4 + 3];
    };
    int firstColumn = width;
    int lastColumn = -1;
    int firstRow = rows;
    int lastRow = -1;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            if (alphaAt(x, y) != 0) {
                firstColumn = std::min(firstColumn, x);
                lastColumn = std::max(lastColumn, x);
                firstRow = std::min(firstRow, y);
                lastRow = y;
            }
        }
    }
    if (lastRow < 0) {
        _width = 0;
        _height = 0;
        return;
    }
    // Whole 2x2 chroma blocks: `top` is even, so even rows of the canvas are even rows of the
    // frame.
    const int x0 = firstColumn & ~1;
    const int y0 = firstRow & ~1;
    const int x1 = std::min(width, (lastColumn + 2) & ~1);
    const int y1 = std::min(rows, (lastRow + 2) & ~1);
    _left = x0;
    _top = top + y0;
    _width = x1 - x0;
    _height = y1 - y0;

    const size_t samples = size_t(_width) * size_t(_height);
    _luma.resize(samples);
    _lumaTransparency.resize(samples);
    for (int y = 0; y < _height; ++y) {
        const uint8_t* row = bgra + size_t(y0 + y) * bytesPerRow + size_t(x0) * 4;
        for (int x = 0; x < _width; ++x) {
            const uint8_t* pixel = row + size_t(x) * 4;
            const size_t at = size_t(y) * size_t(_width) + size_t(x);
            _luma[at] = uint16_t(held(weighted(pixel).y, pixel[3]));
            _lumaTransparency[at] = uint8_t(255 - pixel[3]);
        }
    }
    _chroma.resize(samples / 2);
    _chromaTransparency.resize(samples / 2);
    for (int y = 0; y < _height / 2; ++y) {
        for (int x = 0; x < _width / 2; ++x) {
            double cb = 0;
            double cr = 0;
            int coverage = 0;
            for (int i = 0; i < 4; ++i) {
                const int px = x0 + 2 * x + i % 2;
                const int py = y0 + 2 * y + i / 2;
                if (px < width && py < rows) {
                    const uint8_t* pixel = bgra + size_t(py) * bytesPerRow + size_t(px) * 4;
                    const Weighted w = weighted(pixel);
                    cb += w.cb;
                    cr += w.cr;
                    coverage += pixel[3];
                }
            }
            const size_t at = size_t(y) * size_t(_width) + size_t(x) * 2;
            _chroma[at] = held(cb, coverage);
            _chroma[at + 1] = held(cr, coverage);
            _chromaTransparency[at] = uint16_t(1020 - coverage);
            _chromaTransparency[at + 1] = uint16_t(1020 - coverage);
        }
    }
}

void CaptionBarLayer::drawOver(const video::PixelBuffer& picture, video::PixelBuffer& into, int top,
                               int bottom) const {
    const size_t rowBytes = into.width();  // luma, and Cb/Cr pairs, alike
    const size_t left = size_t(_left);
    const size_t right = left + size_t(_width);
    for (size_t plane = 0; plane < 2; ++plane) {
        const int layerTop = _top >> plane;
        const int layerBottom = (_top + _height) >> plane;
        for (int y = top >> plane; y < bottom >> plane; ++y) {
            const uint8_t* under =
                picture.baseAddressOfPlane(plane) + size_t(y) * picture.bytesPerRowOfPlane(plane);
            uint8_t* out =
                into.baseAddressOfPlane(plane) + size_t(y) * into.bytesPerRowOfPlane(plane);
            if (y < layerTop || y >= layerBottom) {
                copy(under, out, 0, rowBytes);
                continue;
            }
            copy(under, out, 0, left);
            copy(under, out, right, rowBytes);
            const size_t at = size_t(y - layerTop) * size_t(_width);
            if (plane == 0) {
                blendLuma(under + left, out + left, &_luma[at], &_lumaTransparency[at],
                          size_t(_width));
            } else {
                blendChroma(under + left, out + left, &_chroma[at], &_chromaTransparency[at],
                            size_t(_width));
            }
        }
    }
}

}  // namespace orvane
