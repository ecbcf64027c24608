#pragma once

// The samples a JPEG holds, decoded in double precision: each block's dequantised coefficients
// through the exact inverse DCT, no integer approximation, no rounding (only the clip to 0..255
// every decoder applies). The truth a decoder's planes are judged against.

#include <cstdint>
#include <vector>

namespace orvane::testing {

struct JpegReferencePlanes {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t chromaWidth = 0;  // 0 for a grey picture
    uint32_t chromaHeight = 0;
    std::vector<double> y;   // width x height
    std::vector<double> cb;  // chromaWidth x chromaHeight
    std::vector<double> cr;
};

// Empty planes (width 0) when `bytes` is no baseline JPEG of one or three components.
JpegReferencePlanes decodeJpegReference(const std::vector<uint8_t>& bytes);

}  // namespace orvane::testing
