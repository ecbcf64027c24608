#pragma once

#include <cstdint>

namespace orvane::video {

// Builds the big-endian four-character code used for pixel formats and transport types,
// e.g. fourCharCode("BGRA") == 1111970369.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// NV12: bi-planar 4:2:0, luma plane then interleaved CbCr plane, video range. Its number only
// tells the format from our others (the stream format carries it); it spells nothing.
inline constexpr uint32_t kPixelFormatNV12 = 875704438u;
// 32 bits per pixel, bytes B, G, R, A in memory, alpha premultiplied.
inline constexpr uint32_t kPixelFormat32BGRA = fourCharCode("BGRA");

static_assert(kPixelFormat32BGRA == 1111970369u);

}  // namespace orvane::video
