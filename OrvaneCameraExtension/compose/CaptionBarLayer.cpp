#include "OrvaneCameraExtension/compose/CaptionBarLayer.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

// A premultiplied BGRA pixel's luma and chroma in video range, weighted by its coverage (black's
// 16 and grey's 128 count only as far as the pixel covers what is under it), times 255, in fixed
// point with 8 fractional bits: the exact BT.601 weights (0.299, 0.587, 0.114, and the chroma
// weights they give) scaled by 219 and 224 and rounded to 1/256, which moves a result by less than
// 1/100 of a code value. Every weight fits 16 bits, so products of weights and 16-bit sums of
// components vectorise as 16x16-bit multiplies.
constexpr uint32_t kLumaFromAlpha = 16 * 256;
constexpr uint32_t kLumaFromR = 16763;  // 219 * 0.299 * 256
constexpr uint32_t kLumaFromG = 32910;  // 219 * 0.587 * 256
constexpr uint32_t kLumaFromB = 6391;   // 219 * 0.114 * 256
constexpr uint32_t kChromaFromAlpha = 128 * 256;
constexpr uint32_t kChromaFromOwn = 28672;  // 224 * 0.5 * 256: B for Cb, R for Cr
constexpr uint32_t kCbLessR = 9676;         // 224 * 0.299 / 1.772 * 256
constexpr uint32_t kCbLessG = 18996;        // 224 * 0.587 / 1.772 * 256
constexpr uint32_t kCrLessG = 24009;        // 224 * 0.587 / 1.402 * 256
constexpr uint32_t kCrLessB = 4663;         // 224 * 0.114 / 1.402 * 256

// One row of the layer: luma times 255 and 255 minus the coverage, per pixel. Held to what a pixel
// of that coverage can carry, so that a blend never leaves 0..255.
void lumaRow(const uint8_t* bgra, size_t count, uint16_t* luma, uint8_t* transparency) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t b = bgra[4 * i];
        const uint16_t g = bgra[4 * i + 1];
        const uint16_t r = bgra[4 * i + 2];
        const uint16_t alpha = bgra[4 * i + 3];
        const uint32_t y =
            (kLumaFromAlpha * alpha + kLumaFromR * r + kLumaFromG * g + kLumaFromB * b + 128) >> 8;
        luma[i] = uint16_t(std::min(y, 255u * alpha));
        transparency[i] = uint8_t(255 - alpha);
    }
}

// The chroma blocks of two rows: the four pixels' components summed, then weighted (the
// conversion is linear), Cb and Cr interleaved; L and T split as the layer keeps them.
void chromaRow(const uint8_t* upper, const uint8_t* lower, size_t pairs, uint16_t* __restrict layer,
               uint16_t* __restrict layerRest, uint8_t* __restrict transparency,
               uint8_t* __restrict transparencyRest) {
    for (size_t i = 0; i < pairs; ++i) {
        const uint8_t* p = upper + 8 * i;
        const uint8_t* q = lower + 8 * i;
        const uint16_t b = uint16_t(p[0] + p[4] + q[0] + q[4]);
        const uint16_t g = uint16_t(p[1] + p[5] + q[1] + q[5]);
        const uint16_t r = uint16_t(p[2] + p[6] + q[2] + q[6]);
        const uint16_t alpha = uint16_t(p[3] + p[7] + q[3] + q[7]);
        const uint32_t base = kChromaFromAlpha * alpha + 128;
        const uint32_t cb =
            std::min((base + kChromaFromOwn * b - kCbLessR * r - kCbLessG * g) >> 8, 255u * alpha);
        const uint32_t cr =
            std::min((base + kChromaFromOwn * r - kCrLessG * g - kCrLessB * b) >> 8, 255u * alpha);
        const uint32_t clear = 1020u - alpha;
        layer[2 * i] = uint16_t(cb >> 2);
        layer[2 * i + 1] = uint16_t(cr >> 2);
        layerRest[2 * i] = uint16_t((cb & 3) + 510);
        layerRest[2 * i + 1] = uint16_t((cr & 3) + 510);
        transparency[2 * i] = transparency[2 * i + 1] = uint8_t(clear >> 2);
        transparencyRest[2 * i] = transparencyRest[2 * i + 1] = uint8_t(clear & 3);
    }
}

// The blends, kept to plain loops over arrays that the compiler turns into vector code of 16-bit
// lanes. For luma, with v = layer + transparency * under (at most 255 * 255), (w + (w >> 8)) >> 8
// for w = v + 128 is v / 255 rounded, exactly. For chroma, v = L + T * under is at most
// 1020 * 255 and x = (v + 510) >> 2 is (L >> 2) + (T >> 2) * under plus the rest's quarter, every
// term within 16 bits; (x + 1 + ((x + 1) >> 8)) >> 8 is then v / 1020 rounded, exactly.
void blendLuma(const uint8_t* under, uint8_t* out, const uint16_t* layer,
               const uint8_t* transparency, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t w = uint16_t(layer[i] + uint16_t(transparency[i] * under[i]) + 128);
        out[i] = uint8_t((w + (w >> 8)) >> 8);
    }
}

void blendChroma(const uint8_t* under, uint8_t* out, const uint16_t* layer,
                 const uint16_t* layerRest, const uint8_t* transparency,
                 const uint8_t* transparencyRest, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint16_t rest = uint16_t((layerRest[i] + transparencyRest[i] * under[i]) >> 2);
        const uint16_t x = uint16_t(layer[i] + uint16_t(transparency[i] * under[i]) + rest + 1);
        out[i] = uint8_t((x + (x >> 8)) >> 8);
    }
}

void copy(const uint8_t* from, uint8_t* to, size_t begin, size_t end) {
    if (from != to && end > begin) {
        std::memcpy(to + begin, from + begin, end - begin);
    }
}

}  // namespace

void CaptionBarLayer::assign(const uint8_t* bgra, size_t bytesPerRow, int left, int right, int top,
                             int rows) {
    // Where the ink is: a premultiplied pixel that covers nothing is all zero, so the bytes of the
    // rows and of the columns are OR-ed together, in loops that vectorise.
    const size_t rowBytes = size_t(std::max(0, right - left)) * 4;
    _columnInk.assign(rowBytes, 0);
    uint8_t* const columnInk = _columnInk.data();
    int firstRow = rows;
    int lastRow = -1;
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = bgra + size_t(y) * bytesPerRow + size_t(left) * 4;
        uint8_t any = 0;
        for (size_t i = 0; i < rowBytes; ++i) {
            any |= row[i];
            columnInk[i] |= row[i];
        }
        if (any != 0) {
            firstRow = std::min(firstRow, y);
            lastRow = y;
        }
    }
    const auto inkAt = [&](int x) {
        const uint8_t* p = columnInk + size_t(x - left) * 4;
        return (p[0] | p[1] | p[2] | p[3]) != 0;
    };
    int firstColumn = left;
    while (firstColumn < right && !inkAt(firstColumn)) {
        ++firstColumn;
    }
    int lastColumn = right - 1;
    while (lastColumn >= firstColumn && !inkAt(lastColumn)) {
        --lastColumn;
    }
    if (lastRow < 0 || lastColumn < firstColumn) {
        _width = 0;
        _height = 0;
        return;
    }
    // Whole 2x2 chroma blocks: `top` is even, so even rows of the canvas are even rows of the
    // frame; NV12 frames have an even width and height.
    const int x0 = firstColumn & ~1;
    const int y0 = firstRow & ~1;
    _left = x0;
    _top = top + y0;
    _width = std::min(right, (lastColumn + 2) & ~1) - x0;
    _height = std::min(rows, (lastRow + 2) & ~1) - y0;

    const size_t w = size_t(_width);
    _luma.resize(w * size_t(_height));
    _lumaTransparency.resize(_luma.size());
    const size_t chromaSamples = _luma.size() / 2;
    _chroma.layer.resize(chromaSamples);
    _chroma.layerRest.resize(chromaSamples);
    _chroma.transparency.resize(chromaSamples);
    _chroma.transparencyRest.resize(chromaSamples);
    for (int y = 0; y < _height; y += 2) {
        const uint8_t* upper = bgra + size_t(y0 + y) * bytesPerRow + size_t(x0) * 4;
        const uint8_t* lower = upper + bytesPerRow;
        const size_t at = size_t(y) * w;
        lumaRow(upper, w, &_luma[at], &_lumaTransparency[at]);
        lumaRow(lower, w, &_luma[at + w], &_lumaTransparency[at + w]);
        const size_t c = at / 2;
        chromaRow(upper, lower, w / 2, &_chroma.layer[c], &_chroma.layerRest[c],
                  &_chroma.transparency[c], &_chroma.transparencyRest[c]);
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
                blendChroma(under + left, out + left, &_chroma.layer[at], &_chroma.layerRest[at],
                            &_chroma.transparency[at], &_chroma.transparencyRest[at],
                            size_t(_width));
            }
        }
    }
}

}  // namespace orvane
