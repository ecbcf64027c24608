#pragma once

// Makes Motion-JPEG camera frames for tests and benchmarks: an RGB picture given pixel by pixel,
// compressed with libjpeg as a webcam would send it.

#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::testing {

struct Rgb8 {
    uint8_t r, g, b;
};

// The picture `pixel` describes, compressed at `quality` (1-100).
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, int quality,
                                const std::function<Rgb8(uint32_t x, uint32_t y)>& pixel);

}  // namespace orvane::testing
