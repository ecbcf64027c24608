#include "platform/capture/FullRangeYuv.h"

namespace orvane::capture {

namespace {

// A sample's mean times 256 (a sample shifted by 8, the sum of two by 7, of four by 6: all fit
// 16 bits) is scaled by the high half of a 16-bit product (219 / 255 and 224 / 255 as fractions of
// 2^16), offset (16 and 128 - 128 * 224 / 255, and one half to round, all times 256) and shifted
// back. The constants were searched so that every single sample lands where exact rounding puts
// it, as does every mean of two; at most one code value off otherwise (FullRangeYuvTest).
constexpr uint32_t kLumaScale = 56280;
constexpr uint16_t kLumaOffset = 4226;
constexpr uint32_t kChromaScale = 57566;
constexpr uint16_t kChromaOffset = 4113;

inline uint8_t lumaOf(uint16_t mean256) {
    return uint8_t(uint16_t(uint16_t((mean256 * kLumaScale) >> 16) + kLumaOffset) >> 8);
}
inline uint8_t chromaOf(uint16_t mean256) {
    return uint8_t(uint16_t(uint16_t((mean256 * kChromaScale) >> 16) + kChromaOffset) >> 8);
}

}  // namespace

void lumaToVideoRange(const uint8_t* in, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = lumaOf(uint16_t(in[i] << 8));
    }
}

void chromaToVideoRange(uint8_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        samples[i] = chromaOf(uint16_t(samples[i] << 8));
    }
}

void chromaRowToNv12(const uint8_t* __restrict cb, const uint8_t* __restrict cr,
                     uint8_t* __restrict uv, size_t pairs) {
    for (size_t i = 0; i < pairs; ++i) {
        uv[2 * i] = chromaOf(uint16_t(cb[i] << 8));
        uv[2 * i + 1] = chromaOf(uint16_t(cr[i] << 8));
    }
}

void chromaRowPairToNv12(const uint8_t* __restrict cb0, const uint8_t* __restrict cb1,
                         const uint8_t* __restrict cr0, const uint8_t* __restrict cr1,
                         uint8_t* __restrict uv, size_t pairs) {
    for (size_t i = 0; i < pairs; ++i) {
        uv[2 * i] = chromaOf(uint16_t((cb0[i] + cb1[i]) << 7));
        uv[2 * i + 1] = chromaOf(uint16_t((cr0[i] + cr1[i]) << 7));
    }
}

void chromaBlockRowsToNv12(const uint8_t* __restrict cb0, const uint8_t* __restrict cb1,
                           const uint8_t* __restrict cr0, const uint8_t* __restrict cr1,
                           uint8_t* __restrict uv, size_t pairs) {
    for (size_t i = 0; i < pairs; ++i) {
        const size_t x = 2 * i;
        uv[x] = chromaOf(uint16_t((cb0[x] + cb0[x + 1] + cb1[x] + cb1[x + 1]) << 6));
        uv[x + 1] = chromaOf(uint16_t((cr0[x] + cr0[x + 1] + cr1[x] + cr1[x + 1]) << 6));
    }
}

}  // namespace orvane::capture
