/*
 * Turns a camera frame into NV12 of a fixed fill size or opaque BGRA of the frame's own size.
 * convert() settles the size, checks the planes and picks the path: with a fill set, BT.601 YUV
 * and JPEG of a known sampling go to NV12, the rest to BGRA. The fill path crops to the fill's
 * shape, then repacks at equal size or scales through scaleToFill(). Scratch planes, JPEG state
 * and buffer pools are members reused between frames, so a converter serves one thread at a time.
 * A null result means no picture.
 */
#include "platform/capture/FrameConverter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/capture/FullRangeYuv.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane::capture {

namespace {

// The bytes a plane's rows really use, without padding; a stride may be larger than rowBytes but
// not smaller.
struct PlaneShape {
    size_t rowBytes;
    size_t rows;
};

// The bytes each row of a plane holds and how many rows it has.
PlaneShape planeShape(RawPixelFormat format, size_t plane, size_t width, size_t height) {
    // Odd sides round up, so the last column or row still has chroma: a width of 5 gives 3 chroma
    // samples, and a YUY2 row of 3 four-byte groups, 12 bytes.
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
        // Strides are narrowed to int for libyuv later on; the cap of 1048576 bytes keeps that
        // exact and the size product below small.
        if (plane.data == nullptr || plane.bytesPerRow < shape.rowBytes ||
            plane.bytesPerRow > size_t(1) << 20) {
            return false;
        }
        // The last row needs only its used bytes, as a buffer may end without the final padding.
        // For 1280x720 luma with a stride of 1344 that is 1344 * 719 + 1280 = 967616 bytes.
        // convert() has already refused a height of 0, so rows - 1 cannot wrap.
        if (plane.size < plane.bytesPerRow * (shape.rows - 1) + shape.rowBytes) {
            return false;
        }
    }
    return true;
}

// Green stays in place while the lowest and third bytes trade places: 0x00112233 becomes
// 0x00332211 and, made opaque, 0xff332211. The choice is made at compile time, so the pixel loops
// carry no branch for it.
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
    // Both the start and the stride must be multiples of 4, or some row would begin misaligned.
    // Misaligned rows are read through memcpy, because dereferencing such a uint32_t pointer is
    // undefined.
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

// For libyuv's int parameters; callers pass sides and strides that convert() and validatePlanes()
// have bounded.
int asInt(size_t value) {
    return static_cast<int>(value);
}

// BT.601 is the answer for anything that is not BT.709 or BT.2020. The range matters as much as
// the matrix: video-range constants stretch luma 16 to 235 over the full output, which would clip
// blacks and whites of a full-range picture.
const libyuv::YuvConstants& yuvConstantsFor(YuvMatrix matrix, YuvRange range) {
    const bool full = range == YuvRange::Full;
    switch (matrix) {
        case YuvMatrix::Bt709:
            return full ? libyuv::kYuvF709Constants : libyuv::kYuvH709Constants;
        case YuvMatrix::Bt2020:
            return full ? libyuv::kYuvV2020Constants : libyuv::kYuv2020Constants;
        case YuvMatrix::Bt601:
            break;
    }
    return full ? libyuv::kYuvJPEGConstants : libyuv::kYuvI601Constants;
}

// Full-range samples squeezed into video range in place: the same BT.601 colours, no RGB needed.
void fullToVideoRange(video::PixelBuffer& nv12) {
    for (size_t row = 0; row < nv12.heightOfPlane(0); ++row) {
        uint8_t* luma = nv12.baseAddressOfPlane(0) + row * nv12.bytesPerRowOfPlane(0);
        lumaToVideoRange(luma, luma, nv12.width());
    }
    for (size_t row = 0; row < nv12.heightOfPlane(1); ++row) {
        // The chroma plane's width counts U and V pairs, hence two bytes for each: 640 pairs make
        // a row of 1280 bytes.
        chromaToVideoRange(nv12.baseAddressOfPlane(1) + row * nv12.bytesPerRowOfPlane(1),
                           nv12.widthOfPlane(1) * 2);
    }
}

}  // namespace

// Some frames carry all their planes in one block, described as a single plane. This derives the
// missing plane pointers from the layout luma first, then chroma, with no gap between them. It
// changes only the descriptors in the frame and copies no samples.
bool FrameConverter::splitContiguousPlanes(RawFrame& frame) {
    const size_t count = planeCountOf(frame.format);
    if (frame.planeCount >= count) {
        return true;
    }
    if (frame.planeCount != 1 || frame.format == RawPixelFormat::MJPG) {
        return false;
    }
    // Taken by value, because planes[0] is overwritten before the later planes are derived from
    // the block.
    const auto block = frame.planes[0];
    const size_t lumaStride = block.bytesPerRow != 0 ? block.bytesPerRow : frame.width;
    // Interleaved chroma rows are as long as luma rows; separate U and V rows are half as long,
    // rounded up.
    const size_t chromaStride =
        frame.format == RawPixelFormat::NV12 ? lumaStride : (lumaStride + 1) / 2;
    const size_t chromaRows = (size_t(frame.height) + 1) / 2;
    size_t offset = lumaStride * frame.height;
    // For I420 at 1280x720 with packed rows, luma ends at 921600. U takes 640 * 360 = 230400 bytes
    // from there, and V starts at 1152000.
    frame.planes[0] = {block.data, std::min(offset, block.size), lumaStride};
    for (size_t i = 1; i < count; ++i) {
        const size_t bytes = chromaStride * chromaRows;
        // A plane that would start beyond the block fails here. One that starts inside but runs
        // past the end is cut to what is left, and validatePlanes() then refuses it if rows are
        // missing.
        if (offset > block.size) {
            return false;
        }
        frame.planes[i] = {block.data + offset, std::min(bytes, block.size - offset), chromaStride};
        offset += bytes;
    }
    frame.planeCount = count;
    return true;
}

// 0x0 turns the fill off, so convert() gives BGRA. Any other size must be even on both axes,
// because NV12 stores one chroma pair for each 2x2 block and scaleToFill() halves the sides
// exactly. A refused size leaves the previous fill in force.
bool FrameConverter::setYuvFill(uint32_t width, uint32_t height) {
    const bool off = width == 0 && height == 0;
    if (!off && (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0 ||
                 width > kMaxCaptureDimension || height > kMaxCaptureDimension)) {
        return false;
    }
    _fillWidth = width;
    _fillHeight = height;
    return true;
}

// Finds the part of the source that has the fill's shape. For 640x480 into 1280x720 the scales are
// 2 and 1.5; the larger, 2, covers both axes and leaves 720 / 2 = 360 source rows visible. The 120
// surplus rows are cut as 60 above and 60 below, giving a crop of 640x360 at (0, 60).
FrameConverter::Crop FrameConverter::aspectFillCrop(uint32_t width, uint32_t height,
                                                    uint32_t fillWidth, uint32_t fillHeight) {
    // The scale that covers the fill on both axes; the other axis overflows and is cut evenly.
    const double scale =
        std::max(double(fillWidth) / double(width), double(fillHeight) / double(height));
    const auto cut = [](uint32_t side, double visible) {
        // Half of the surplus goes to each side. Dividing by 4 and doubling after the rounding
        // makes it even, so the crop starts on a whole chroma sample: a surplus of 120 gives 30 *
        // 2 = 60.
        const long half = std::lround((double(side) - visible) / 4) * 2;  // even
        return uint32_t(std::clamp<long>(half, 0, long(side / 2) & ~1L));
    };
    Crop crop;
    crop.x = cut(width, double(fillWidth) / scale);
    crop.y = cut(height, double(fillHeight) / scale);
    crop.width = width - 2 * crop.x;
    crop.height = height - 2 * crop.y;
    return crop;
}

// Keeps one pool for the current size and replaces it when the size changes, for instance when a
// JPEG header reports another one. The format is not compared, so a given pool variable must be
// used with one format only: _pool with BGRA, _fillPool with NV12.
video::PixelBufferRef FrameConverter::takeBuffer(std::shared_ptr<video::PixelBufferPool>& pool,
                                                 uint32_t width, uint32_t height, uint32_t format) {
    if (!pool || pool->attributes().width != int32_t(width) ||
        pool->attributes().height != int32_t(height)) {
        pool = video::PixelBufferPool::create(
            {.width = int32_t(width), .height = int32_t(height), .pixelFormat = format});
        if (!pool) {
            return nullptr;
        }
    }
    // Any status but Success becomes null, and the caller gives up on this frame instead of
    // waiting for a buffer.
    auto [status, buffer] = pool->createPixelBuffer({.allocationThreshold = kMaxBuffersInUse});
    return status == video::PoolStatus::Success ? buffer : nullptr;
}

video::PixelBufferRef FrameConverter::convert(const RawFrame& input) {
    // A copy of the descriptors, not of the samples: splitting planes and filling in strides must
    // not alter the caller's frame.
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
    // Comes before any plane arithmetic, which relies on sides that are neither zero nor huge. A
    // size taken from a JPEG header passes the same check as a negotiated one.
    if (width == 0 || height == 0 || width > kMaxCaptureDimension ||
        height > kMaxCaptureDimension) {
        return nullptr;
    }
    if (frame.format == RawPixelFormat::MJPG) {
        // Other samplings have no planar route into the fill, so they are decoded to BGRA at their
        // own size even when a fill is set.
        if (_fillWidth != 0 && _jpeg.sampling() != JpegDecoder::Sampling::Other) {
            return convertJpegToFill(width, height);
        }
        return convertToBgra(frame, width, height);
    }
    // The split has to come first: validatePlanes() refuses a frame with fewer planes than its
    // format calls for.
    if (!splitContiguousPlanes(frame) || !validatePlanes(frame)) {
        return nullptr;
    }
    const bool yuv = frame.format == RawPixelFormat::YUY2 || frame.format == RawPixelFormat::NV12 ||
                     frame.format == RawPixelFormat::I420;
    // The fill path can change the range but not the matrix, so only BT.601 pictures may take it.
    // BT.709 and BT.2020 pictures go to BGRA, where the matching constants are applied.
    if (_fillWidth != 0 && yuv && frame.matrix == YuvMatrix::Bt601) {
        return convertToFill(frame);
    }
    return convertToBgra(frame, width, height);
}

// The pool is optional: with none set, or one that does not match the fill, takeFillBuffer() draws
// from the converter's own pool.
void FrameConverter::setPicturePool(std::shared_ptr<video::PixelBufferPool> pool,
                                    video::PixelBufferPoolAuxAttributes request) {
    _picturePool = std::move(pool);
    _picturePoolRequest = request;
}

video::PixelBufferRef FrameConverter::takeFillBuffer() {
    constexpr uint32_t format = video::kPixelFormatNV12;
    // Compared on each call, so the pool and the fill size may be set in either order. Size and
    // format must all match, since the fill code writes both planes at exactly that size.
    if (_picturePool && _picturePool->attributes().width == int32_t(_fillWidth) &&
        _picturePool->attributes().height == int32_t(_fillHeight) &&
        _picturePool->attributes().pixelFormat == format) {
        auto [status, buffer] = _picturePool->createPixelBuffer(_picturePoolRequest);
        // A pool that cannot spare a buffer is no failure; the converter's own pool serves this
        // picture instead.
        if (status == video::PoolStatus::Success) {
            // Whatever frame the buffer showed before, it is about to hold a camera picture.
            buffer->setContent(nullptr);
            return buffer;
        }
    }
    return takeBuffer(_fillPool, _fillWidth, _fillHeight, format);
}

// A BT.601 picture into NV12 of the fill size. The crop is taken first, in the source's own
// layout. A crop of the fill size is only repacked; any other is scaled plane by plane from its
// own chroma resolution (a 4:2:2 picture keeps its vertical chroma detail), with libyuv's box
// filter: an area average when shrinking, bilinear when enlarging.
video::PixelBufferRef FrameConverter::convertToFill(const RawFrame& frame) {
    const Crop crop = aspectFillCrop(frame.width, frame.height, _fillWidth, _fillHeight);
    const auto& p = frame.planes;
    // Here x counts bytes, not pixels. A crop starting at pixel 100 is therefore 200 in YUY2, 100
    // in NV12 chroma (50 pairs of 2 bytes) and 50 in either I420 chroma plane.
    const auto at = [&p](size_t plane, size_t x, size_t y) {
        return p[plane].data + y * p[plane].bytesPerRow + x;
    };
    const int w = asInt(crop.width);
    const int h = asInt(crop.height);
    const size_t chromaWidth = (size_t(crop.width) + 1) / 2;
    const size_t halfRows = (size_t(crop.height) + 1) / 2;

    // Reached when nothing needs scaling, as for 1280x960 into 1280x720: the scale is 1 and the
    // crop is the 720 rows from row 120.
    if (crop.width == _fillWidth && crop.height == _fillHeight) {
        auto buffer = takeFillBuffer();
        if (!buffer) {
            return nullptr;
        }
        const video::PixelBufferLock lock(*buffer, video::PixelBuffer::LockFlags::ReadWrite);
        uint8_t* const dstY = buffer->baseAddressOfPlane(0);
        uint8_t* const dstUV = buffer->baseAddressOfPlane(1);
        const int dstYStride = asInt(buffer->bytesPerRowOfPlane(0));
        const int dstUVStride = asInt(buffer->bytesPerRowOfPlane(1));
        // Starts as a failure, so a format without a case below yields no picture.
        int result = -1;
        switch (frame.format) {
            case RawPixelFormat::YUY2:
                // crop.x is even, so the first byte read is the start of a four-byte group that
                // holds two pixels and their shared U and V.
                result =
                    libyuv::YUY2ToNV12(at(0, size_t(crop.x) * 2, crop.y), asInt(p[0].bytesPerRow),
                                       dstY, dstYStride, dstUV, dstUVStride, w, h);
                break;
            case RawPixelFormat::NV12:
                libyuv::CopyPlane(at(0, crop.x, crop.y), asInt(p[0].bytesPerRow), dstY, dstYStride,
                                  w, h);
                // The column offset stays crop.x because a two-byte pair spans two pixels; only
                // the row is halved.
                libyuv::CopyPlane(at(1, crop.x, crop.y / 2), asInt(p[1].bytesPerRow), dstUV,
                                  dstUVStride, asInt(chromaWidth * 2), asInt(halfRows));
                result = 0;
                break;
            case RawPixelFormat::I420:
                result = libyuv::I420ToNV12(at(0, crop.x, crop.y), asInt(p[0].bytesPerRow),
                                            at(1, crop.x / 2, crop.y / 2), asInt(p[1].bytesPerRow),
                                            at(2, crop.x / 2, crop.y / 2), asInt(p[2].bytesPerRow),
                                            dstY, dstYStride, dstUV, dstUVStride, w, h);
                break;
            default:
                break;
        }
        if (result != 0) {
            return nullptr;
        }
        // Done on the finished copy, as the source samples belong to the caller and must stay
        // unchanged.
        if (frame.range == YuvRange::Full) {
            fullToVideoRange(*buffer);
        }
        return buffer;
    }

    // Planar views of the crop; YUY2 and NV12 chroma are split into the scratch first.
    Planar planar{.y = at(0, crop.x, crop.y),
                  .yStride = p[0].bytesPerRow,
                  .width = crop.width,
                  .height = crop.height,
                  .chromaWidth = uint32_t(chromaWidth),
                  .chromaHeight = uint32_t(halfRows),
                  .range = frame.range};
    switch (frame.format) {
        case RawPixelFormat::YUY2: {
            // Enlarged, a 4:2:2 picture keeps its chroma rows; shrunk, they are first averaged in
            // pairs (4:2:0), which filters them before the box filter picks its rows.
            const bool shrinking = crop.width > _fillWidth;
            // 1920x1080 into 1280x720 shrinks and uses 540 chroma rows; 640x480 enlarges from a
            // 640x360 crop and keeps all 360.
            planar.chromaHeight = shrinking ? uint32_t(halfRows) : crop.height;
            const size_t lumaBytes = size_t(crop.width) * crop.height;
            const size_t chromaBytes = chromaWidth * planar.chromaHeight;
            // Luma, U and V lie back to back: a 640x360 crop with 360 chroma rows needs 230400 + 2
            // * 115200 = 460800 bytes. The pointers are taken after the resize, which may move the
            // memory, and stay valid only until the scratch is next resized.
            _scratch.resize(lumaBytes + 2 * chromaBytes);
            uint8_t* y = _scratch.data();
            uint8_t* u = y + lumaBytes;
            uint8_t* v = u + chromaBytes;
            const uint8_t* from = at(0, size_t(crop.x) * 2, crop.y);
            const int fromStride = asInt(p[0].bytesPerRow);
            const int cw = asInt(chromaWidth);
            const int result = shrinking
                                   ? libyuv::YUY2ToI420(from, fromStride, y, w, u, cw, v, cw, w, h)
                                   : libyuv::YUY2ToI422(from, fromStride, y, w, u, cw, v, cw, w, h);
            if (result != 0) {
                return nullptr;
            }
            planar.y = y;
            planar.yStride = crop.width;
            planar.u = u;
            planar.v = v;
            planar.chromaStride = chromaWidth;
            break;
        }
        case RawPixelFormat::NV12: {
            // Only chroma needs the scratch here: luma is already a plane of its own and is scaled
            // straight from the frame's memory.
            _scratch.resize(2 * chromaWidth * halfRows);
            uint8_t* u = _scratch.data();
            uint8_t* v = u + chromaWidth * halfRows;
            libyuv::SplitUVPlane(at(1, crop.x, crop.y / 2), asInt(p[1].bytesPerRow), u,
                                 asInt(chromaWidth), v, asInt(chromaWidth), asInt(chromaWidth),
                                 asInt(halfRows));
            planar.u = u;
            planar.v = v;
            planar.chromaStride = chromaWidth;
            break;
        }
        case RawPixelFormat::I420:
            planar.u = at(1, crop.x / 2, crop.y / 2);
            planar.v = at(2, crop.x / 2, crop.y / 2);
            planar.chromaStride = p[1].bytesPerRow;
            // Planar carries one stride for both chroma planes, so a frame whose U and V strides
            // differ cannot be described and is refused.
            if (p[2].bytesPerRow != p[1].bytesPerRow) {
                return nullptr;
            }
            break;
        default:
            return nullptr;
    }
    return scaleToFill(planar);
}

// A Motion-JPEG picture (4:2:0, 4:2:2, 4:4:4 or grey, full range) into the fill. At the fill size
// it is decoded straight into the buffer (JpegDecoder::decodeToNv12); at any other, its planes are
// decoded as it stores them, cropped, and scaled plane by plane like any planar picture.
video::PixelBufferRef FrameConverter::convertJpegToFill(uint32_t width, uint32_t height) {
    // The whole picture must match, not just its crop, since the direct decode has no way to cut.
    // A picture that only needs cutting goes through the planes below and is scaled one to one.
    if (width == _fillWidth && height == _fillHeight) {
        auto buffer = takeFillBuffer();
        if (!buffer) {
            return nullptr;
        }
        const video::PixelBufferLock lock(*buffer, video::PixelBuffer::LockFlags::ReadWrite);
        return _jpeg.decodeToNv12(*buffer) ? buffer : nullptr;
    }
    // Takes no data argument: it works on the picture whose header convert() has just read, so the
    // two calls must stay in that order.
    if (!_jpeg.decodePlanes(_jpegPlanes)) {
        return nullptr;
    }
    const JpegDecoder::Planes& j = _jpegPlanes;
    const Crop crop = aspectFillCrop(width, height, _fillWidth, _fillHeight);
    Planar planar{
        .y = j.y + size_t(crop.y) * j.lumaStride + crop.x,
        .u = j.cb,
        .v = j.cr,
        .yStride = j.lumaStride,
        .chromaStride = j.chromaStride,
        .width = crop.width,
        .height = crop.height,
        .chromaWidth = j.chromaWidth,
        .chromaHeight = j.chromaHeight,
        .range = YuvRange::Full,
    };
    // With a chroma stride of 0 every row starts at the same address, so there is no row to step
    // to and the chroma is passed on uncropped.
    if (j.chromaStride != 0) {
        // The crop in chroma samples: the planes' own share of the picture on each axis.
        const auto scaled = [](uint32_t value, uint32_t samples, uint32_t side) {
            // Works for any subsampling. In a 640x480 picture with 320x240 chroma, a crop of
            // 640x360 at row 60 becomes 60 * 240 / 480 = row 30, with 320 samples by 180 rows. The
            // product is taken in 64 bits so it cannot wrap.
            return uint32_t(uint64_t(value) * samples / side);
        };
        const uint32_t left = scaled(crop.x, j.chromaWidth, width);
        const uint32_t top = scaled(crop.y, j.chromaHeight, height);
        planar.u += size_t(top) * j.chromaStride + left;
        planar.v += size_t(top) * j.chromaStride + left;
        // The division rounds down, which could leave a very small crop without a sample; at least
        // one is kept for the scaler to read.
        planar.chromaWidth = std::max(1u, scaled(crop.width, j.chromaWidth, width));
        planar.chromaHeight = std::max(1u, scaled(crop.height, j.chromaHeight, height));
    }
    return scaleToFill(planar);
}

// The common end of the scaled paths. Luma and chroma are each scaled from their own size to the
// size NV12 needs, so the source's chroma may be at half, full or any other resolution. The planes
// may point into the frame, the scratch or the decoder's output, and must stay valid until this
// returns.
video::PixelBufferRef FrameConverter::scaleToFill(const Planar& planar) {
    auto buffer = takeFillBuffer();
    if (!buffer) {
        return nullptr;
    }
    const video::PixelBufferLock lock(*buffer, video::PixelBuffer::LockFlags::ReadWrite);
    const int fillWidth = asInt(_fillWidth);
    const int fillHeight = asInt(_fillHeight);
    // Exact halves, as setYuvFill() accepts only even sides.
    const int chromaWidth = fillWidth / 2;
    const int chromaHeight = fillHeight / 2;
    libyuv::ScalePlane(planar.y, asInt(planar.yStride), asInt(planar.width), asInt(planar.height),
                       buffer->baseAddressOfPlane(0), asInt(buffer->bytesPerRowOfPlane(0)),
                       fillWidth, fillHeight, libyuv::kFilterBox);
    // ScalePlane handles one sample per position, so U and V are scaled apart and interleaved
    // afterwards. For a 1280x720 fill that takes 2 * 640 * 360 = 460800 bytes. This memory is
    // separate from _scratch, which may still hold the planes being read.
    _chroma.resize(2 * size_t(chromaWidth) * size_t(chromaHeight));
    uint8_t* u = _chroma.data();
    uint8_t* v = u + size_t(chromaWidth) * size_t(chromaHeight);
    libyuv::ScalePlane(planar.u, asInt(planar.chromaStride), asInt(planar.chromaWidth),
                       asInt(planar.chromaHeight), u, chromaWidth, chromaWidth, chromaHeight,
                       libyuv::kFilterBox);
    libyuv::ScalePlane(planar.v, asInt(planar.chromaStride), asInt(planar.chromaWidth),
                       asInt(planar.chromaHeight), v, chromaWidth, chromaWidth, chromaHeight,
                       libyuv::kFilterBox);
    libyuv::MergeUVPlane(u, chromaWidth, v, chromaWidth, buffer->baseAddressOfPlane(1),
                         asInt(buffer->bytesPerRowOfPlane(1)), chromaWidth, chromaHeight);
    // Squeezed after scaling, so the work depends on the fill size and not on the camera's.
    if (planar.range == YuvRange::Full) {
        fullToVideoRange(*buffer);
    }
    return buffer;
}

// The picture keeps its own size here: no crop and no scaling. libyuv calls this layout ARGB after
// the little-endian word; in memory the bytes run B, G, R, A, which is what the BGRA buffer holds.
video::PixelBufferRef FrameConverter::convertToBgra(const RawFrame& frame, uint32_t width,
                                                    uint32_t height) {
    auto buffer = takeBuffer(_pool, width, height, video::kPixelFormat32BGRA);
    if (!buffer) {
        return nullptr;
    }
    const video::PixelBufferLock lock(*buffer, video::PixelBuffer::LockFlags::ReadWrite);
    uint8_t* dst = buffer->baseAddress();
    const int dstStride = asInt(buffer->bytesPerRow());
    const int w = asInt(width);
    const int h = asInt(height);
    const auto& p = frame.planes;
    // Used by the YUV cases only; the RGB copies need no matrix, and the JPEG decoder is not given
    // one.
    const libyuv::YuvConstants& constants = yuvConstantsFor(frame.matrix, frame.range);
    const bool bt601Video = frame.matrix == YuvMatrix::Bt601 && frame.range == YuvRange::Video;
    int result = -1;
    switch (frame.format) {
        case RawPixelFormat::YUY2:
            if (bt601Video) {
                result =
                    libyuv::YUY2ToARGB(p[0].data, asInt(p[0].bytesPerRow), dst, dstStride, w, h);
            } else {
                // libyuv converts YUY2 in BT.601 video range only; other colours go through
                // planar 4:2:2 in the scratch.
                const size_t chromaWidth = (size_t(width) + 1) / 2;
                // One full luma plane and two chroma planes of half width and full height. At
                // 1280x720 that is 921600 + 2 * 460800 = 1843200 bytes.
                _scratch.resize(size_t(width) * height + 2 * chromaWidth * height);
                uint8_t* y = _scratch.data();
                uint8_t* u = y + size_t(width) * height;
                uint8_t* v = u + chromaWidth * height;
                result = libyuv::YUY2ToI422(p[0].data, asInt(p[0].bytesPerRow), y, w, u,
                                            asInt(chromaWidth), v, asInt(chromaWidth), w, h);
                if (result == 0) {
                    result =
                        libyuv::I422ToARGBMatrix(y, w, u, asInt(chromaWidth), v, asInt(chromaWidth),
                                                 dst, dstStride, &constants, w, h);
                }
            }
            break;
        case RawPixelFormat::NV12:
            result =
                libyuv::NV12ToARGBMatrix(p[0].data, asInt(p[0].bytesPerRow), p[1].data,
                                         asInt(p[1].bytesPerRow), dst, dstStride, &constants, w, h);
            break;
        case RawPixelFormat::I420:
            result = libyuv::I420ToARGBMatrix(
                p[0].data, asInt(p[0].bytesPerRow), p[1].data, asInt(p[1].bytesPerRow), p[2].data,
                asInt(p[2].bytesPerRow), dst, dstStride, &constants, w, h);
            break;
        case RawPixelFormat::MJPG:
            // Decodes the picture whose header gave this buffer its size, so no data or size is
            // passed again.
            result = _jpeg.decode(*buffer) ? 0 : -1;
            break;
        case RawPixelFormat::BGRx:
        case RawPixelFormat::BGRA:
            // The buffer has the frame's own width and height, and validatePlanes() has made sure
            // the source holds width * 4 bytes in every row the copy reads.
            copyOpaque<false>(p[0].data, p[0].bytesPerRow, *buffer);
            result = 0;
            break;
        case RawPixelFormat::RGBx:
        case RawPixelFormat::RGBA:
            copyOpaque<true>(p[0].data, p[0].bytesPerRow, *buffer);
            result = 0;
            break;
    }
    // A failed conversion may have written part of the buffer, so it is not handed out.
    return result == 0 ? buffer : nullptr;
}

}  // namespace orvane::capture
