#include "platform/capture/FrameConverter.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstring>

#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane::capture {

namespace {

struct PlaneShape {
    size_t rowBytes;
    size_t rows;
};

// The bytes each row of a plane holds and how many rows it has.
PlaneShape planeShape(RawPixelFormat format, size_t plane, size_t width, size_t height) {
    const size_t halfWidth = (width + 1) / 2;
    const size_t halfHeight = (height + 1) / 2;
    switch (format) {
        case RawPixelFormat::YUY2:
            return {halfWidth * 4, height};
        case RawPixelFormat::NV12:
            return plane == 0 ? PlaneShape{width, height} : PlaneShape{halfWidth * 2, halfHeight};
        case RawPixelFormat::I420:
            return plane == 0 ? PlaneShape{width, height} : PlaneShape{halfWidth, halfHeight};
        case RawPixelFormat::BGRx:
        case RawPixelFormat::RGBx:
        case RawPixelFormat::BGRA:
        case RawPixelFormat::RGBA:
            return {width * 4, height};
        case RawPixelFormat::MJPG:
            break;
    }
    return {0, 0};
}

// Fills in packed strides and checks that every plane holds all of its rows.
bool validatePlanes(RawFrame& frame) {
    const size_t count = planeCountOf(frame.format);
    if (frame.planeCount < count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        auto& plane = frame.planes[i];
        const auto shape = planeShape(frame.format, i, frame.width, frame.height);
        if (plane.bytesPerRow == 0) {
            plane.bytesPerRow = shape.rowBytes;
        }
        if (plane.data == nullptr || plane.bytesPerRow < shape.rowBytes ||
            plane.bytesPerRow > size_t(1) << 20) {
            return false;
        }
        if (plane.size < plane.bytesPerRow * (shape.rows - 1) + shape.rowBytes) {
            return false;
        }
    }
    return true;
}

template <bool kSwapRedBlue>
uint32_t opaquePixel(uint32_t pixel) {
    if constexpr (kSwapRedBlue) {
        pixel = (pixel & 0x0000ff00u) | ((pixel >> 16) & 0xffu) | ((pixel & 0xffu) << 16);
    }
    return pixel | 0xff000000u;  // little-endian: alpha is the top byte
}

// Copies 32-bit pixels row by row, making them opaque (cameras carry no meaningful alpha; the
// store holds opaque pictures) and, for R-first layouts, swapping red and blue. One pass.
template <bool kSwapRedBlue>
void copyOpaque(const uint8_t* src, size_t srcStride, video::PixelBuffer& into) {
    uint8_t* dstRow = into.baseAddress();
    const size_t width = into.width();
    const bool aligned = reinterpret_cast<uintptr_t>(src) % 4 == 0 && srcStride % 4 == 0;
    for (size_t y = 0; y < into.height(); ++y, src += srcStride, dstRow += into.bytesPerRow()) {
        auto* dst = reinterpret_cast<uint32_t*>(dstRow);  // our rows are 64-byte aligned
        if (aligned) {
            const auto* in = reinterpret_cast<const uint32_t*>(src);
            for (size_t x = 0; x < width; ++x) {
                dst[x] = opaquePixel<kSwapRedBlue>(in[x]);
            }
        } else {
            for (size_t x = 0; x < width; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, src + x * 4, 4);
                dst[x] = opaquePixel<kSwapRedBlue>(pixel);
            }
        }
    }
}

int asInt(size_t value) {
    return static_cast<int>(value);
}

}  // namespace

bool FrameConverter::splitContiguousPlanes(RawFrame& frame) {
    const size_t count = planeCountOf(frame.format);
    if (frame.planeCount >= count) {
        return true;
    }
    if (frame.planeCount != 1 || frame.format == RawPixelFormat::MJPG) {
        return false;
    }
    const auto block = frame.planes[0];
    const size_t lumaStride = block.bytesPerRow != 0 ? block.bytesPerRow : frame.width;
    const size_t chromaStride =
        frame.format == RawPixelFormat::NV12 ? lumaStride : (lumaStride + 1) / 2;
    const size_t chromaRows = (size_t(frame.height) + 1) / 2;
    size_t offset = lumaStride * frame.height;
    frame.planes[0] = {block.data, std::min(offset, block.size), lumaStride};
    for (size_t i = 1; i < count; ++i) {
        const size_t bytes = chromaStride * chromaRows;
        if (offset > block.size) {
            return false;
        }
        frame.planes[i] = {block.data + offset, std::min(bytes, block.size - offset), chromaStride};
        offset += bytes;
    }
    frame.planeCount = count;
    return true;
}

video::PixelBufferRef FrameConverter::takeBuffer(uint32_t width, uint32_t height) {
    if (!_pool || _pool->attributes().width != int32_t(width) ||
        _pool->attributes().height != int32_t(height)) {
        _pool = video::PixelBufferPool::create({.width = int32_t(width),
                                                .height = int32_t(height),
                                                .pixelFormat = video::kPixelFormat32BGRA});
        if (!_pool) {
            return nullptr;
        }
    }
    auto [status, buffer] = _pool->createPixelBuffer({.allocationThreshold = kMaxBuffersInUse});
    return status == video::PoolStatus::Success ? buffer : nullptr;
}

video::PixelBufferRef FrameConverter::convert(const RawFrame& input) {
    RawFrame frame = input;
    uint32_t width = frame.width;
    uint32_t height = frame.height;
    if (frame.format == RawPixelFormat::MJPG) {
        // The JPEG's own header decides the size; the negotiated size is only what was asked for.
        if (frame.planeCount < 1 ||
            !_jpeg.readHeader(frame.planes[0].data, frame.planes[0].size, width, height)) {
            return nullptr;
        }
    }
    if (width == 0 || height == 0 || width > kMaxCaptureDimension ||
        height > kMaxCaptureDimension) {
        return nullptr;
    }
    if (frame.format != RawPixelFormat::MJPG &&
        (!splitContiguousPlanes(frame) || !validatePlanes(frame))) {
        return nullptr;
    }

    auto buffer = takeBuffer(width, height);
    if (!buffer) {
        return nullptr;
    }
    const video::PixelBufferLock lock(*buffer, video::PixelBuffer::LockFlags::ReadWrite);
    uint8_t* dst = buffer->baseAddress();
    const int dstStride = asInt(buffer->bytesPerRow());
    const int w = asInt(width);
    const int h = asInt(height);
    const auto& p = frame.planes;
    int result = -1;
    switch (frame.format) {
        case RawPixelFormat::YUY2:
            result = libyuv::YUY2ToARGB(p[0].data, asInt(p[0].bytesPerRow), dst, dstStride, w, h);
            break;
        case RawPixelFormat::NV12:
            result = libyuv::NV12ToARGB(p[0].data, asInt(p[0].bytesPerRow), p[1].data,
                                        asInt(p[1].bytesPerRow), dst, dstStride, w, h);
            break;
        case RawPixelFormat::I420:
            result = libyuv::I420ToARGB(p[0].data, asInt(p[0].bytesPerRow), p[1].data,
                                        asInt(p[1].bytesPerRow), p[2].data, asInt(p[2].bytesPerRow),
                                        dst, dstStride, w, h);
            break;
        case RawPixelFormat::MJPG:
            result = _jpeg.decode(*buffer) ? 0 : -1;
            break;
        case RawPixelFormat::BGRx:
        case RawPixelFormat::BGRA:
            copyOpaque<false>(p[0].data, p[0].bytesPerRow, *buffer);
            result = 0;
            break;
        case RawPixelFormat::RGBx:
        case RawPixelFormat::RGBA:
            copyOpaque<true>(p[0].data, p[0].bytesPerRow, *buffer);
            result = 0;
            break;
    }
    return result == 0 ? buffer : nullptr;
}

}  // namespace orvane::capture
