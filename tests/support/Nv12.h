#pragma once

// Reading NV12 frames (video range, BT.601) back, to check what clients receive.

#include <libyuv/convert_argb.h>

#include <cstddef>
#include <cstdint>

#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::testing {

struct Rgb {
    double r, g, b;
};

// One NV12 frame's planes, read a pixel at a time.
struct Nv12View {
    const uint8_t* luma;
    size_t lumaStride;
    const uint8_t* chroma;
    size_t chromaStride;

    static Nv12View of(const video::PixelBuffer& frame) {
        return {frame.baseAddressOfPlane(0), frame.bytesPerRowOfPlane(0),
                frame.baseAddressOfPlane(1), frame.bytesPerRowOfPlane(1)};
    }
    // A tightly packed frame `width` pixels wide and `height` high, as a client receives it.
    static Nv12View packed(const uint8_t* frame, size_t width, size_t height) {
        return {frame, width, frame + width * height, width};
    }

    // One pixel as RGB; row 0 is the top of the picture.
    Rgb pixel(size_t x, size_t y) const {
        const double yy = 1.164 * (luma[y * lumaStride + x] - 16);
        const uint8_t* c = chroma + (y / 2) * chromaStride + (x / 2) * 2;
        const double u = c[0] - 128.0;
        const double v = c[1] - 128.0;
        return {yy + 1.596 * v, yy - 0.813 * v - 0.391 * u, yy + 2.018 * u};
    }
};

// The whole frame converted to BGRA (BT.601 video range).
inline video::PixelBufferRef decodeNV12(const video::PixelBuffer& nv12) {
    auto bgra = video::PixelBuffer::create(nv12.width(), nv12.height(), video::kPixelFormat32BGRA);
    libyuv::NV12ToARGB(nv12.baseAddressOfPlane(0), int(nv12.bytesPerRowOfPlane(0)),
                       nv12.baseAddressOfPlane(1), int(nv12.bytesPerRowOfPlane(1)),
                       bgra->baseAddress(), int(bgra->bytesPerRow()), int(nv12.width()),
                       int(nv12.height()));
    return bgra;
}

}  // namespace orvane::testing
