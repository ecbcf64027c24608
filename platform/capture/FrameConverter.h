#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/capture/JpegDecoder.h"
#include "platform/capture/RawFrame.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane::capture {

// The largest picture side capture accepts: larger than any camera's picture (4K is 3840x2160),
// small enough that a camera claiming an absurd size cannot make us allocate gigabytes.
inline constexpr uint32_t kMaxCaptureDimension = 4096;

// Turns camera pictures (YUY2, NV12, I420, MJPG, BGRx/RGBx/BGRA/RGBA) into pixel buffers the
// renderer can show.
//
// By default every picture becomes an opaque BGRA buffer of the picture's size: raw YUV layouts
// with libyuv in the matrix and range the camera declared (BT.601 video range when it declared
// none, what webcams send), Motion-JPEG with libjpeg-turbo (BT.601 full range, as JFIF defines it).
//
// With a fill size (setYuvFill), a picture whose samples are BT.601 Y'CbCr (YUY2, NV12, I420 and
// MJPG, in either range) never passes through RGB: it becomes an NV12 buffer (BT.601 video range,
// the camera's output format) of the fill size, scaled uniformly to cover it and centred (aspect
// fill), plane by plane; at the fill size itself it is only repacked. A Motion-JPEG picture
// (4:2:0, 4:2:2, 4:4:4 or grey) is decoded straight into the NV12 buffer at the fill size, and to
// its own Y'CbCr planes, then scaled, at any other. Pictures in another matrix (BT.709, BT.2020)
// and RGB pictures still become BGRA at their own size, converted with their own matrix: a change
// of matrix needs the colours.
//
// The buffers come from small pools that follow the picture size, so steady capture allocates
// nothing per frame: a buffer returns to its pool when the latest-frame store and the renderer have
// let go of it. NV12 pictures of the fill size are drawn in a buffer of the picture pool
// (setPicturePool) whenever it can spare one, so that the picture can go on as the frame itself.
//
// Threads: one thread at a time. The capture output keeps two: one used on PipeWire's loop thread
// for raw pictures, one on the delegate's queue for Motion-JPEG (CaptureVideoDataOutput).
class FrameConverter {
  public:
    // Buffers of one size that may be out at once: the stored picture, the one the renderer is
    // reading and the one being filled, with one to spare.
    static constexpr size_t kMaxBuffersInUse = 4;

    // NV12 pictures of width x height for BT.601 YUV cameras from now on; 0 x 0 turns it off.
    // False (nothing changed) for an odd or impossible size.
    bool setYuvFill(uint32_t width, uint32_t height);
    // Where NV12 pictures of the fill size are drawn first: a buffer of `pool` (a pool of that size
    // and format) taken with `request`, and one of the converter's own only when `pool` refuses.
    // nullptr: the converter's own alone.
    void setPicturePool(std::shared_ptr<video::PixelBufferPool> pool,
                        video::PixelBufferPoolAuxAttributes request);

    // A buffer with the picture (BGRA, or NV12 of the fill size; see above), or nullptr when the
    // frame is malformed (short planes, a broken JPEG, an impossible size) or every pooled buffer
    // is still in use.
    video::PixelBufferRef convert(const RawFrame& frame);

    // The part of a width x height picture that an aspect fill of fillWidth x fillHeight shows:
    // centred, in even pixels (4:2:0 chroma pairs them), the whole picture on the axis that fits.
    struct Crop {
        uint32_t x = 0;
        uint32_t y = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    static Crop aspectFillCrop(uint32_t width, uint32_t height, uint32_t fillWidth,
                               uint32_t fillHeight);

    // Splits a multi-planar picture that arrived as one contiguous block (planes back to back,
    // chroma rows half the luma stride for I420) into its planes. False when the block is short.
    static bool splitContiguousPlanes(RawFrame& frame);

  private:
    static video::PixelBufferRef takeBuffer(std::shared_ptr<video::PixelBufferPool>& pool,
                                            uint32_t width, uint32_t height, uint32_t format);
    video::PixelBufferRef convertToBgra(const RawFrame& frame, uint32_t width, uint32_t height);
    // A picture in three planes, cropped: what is scaled into the fill.
    struct Planar {
        const uint8_t* y = nullptr;
        const uint8_t* u = nullptr;
        const uint8_t* v = nullptr;
        size_t yStride = 0;
        size_t chromaStride = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t chromaWidth = 0;
        uint32_t chromaHeight = 0;
        YuvRange range = YuvRange::Video;
    };
    video::PixelBufferRef takeFillBuffer();
    video::PixelBufferRef convertToFill(const RawFrame& frame);
    // The Motion-JPEG picture whose header was just read (width x height), into the fill.
    video::PixelBufferRef convertJpegToFill(uint32_t width, uint32_t height);
    video::PixelBufferRef scaleToFill(const Planar& planar);

    std::shared_ptr<video::PixelBufferPool> _pool;      // BGRA pictures
    std::shared_ptr<video::PixelBufferPool> _fillPool;  // NV12 pictures of the fill size
    std::shared_ptr<video::PixelBufferPool> _picturePool;
    video::PixelBufferPoolAuxAttributes _picturePoolRequest;
    uint32_t _fillWidth = 0;
    uint32_t _fillHeight = 0;
    // The cropped picture's planes before they are scaled, and the scaled chroma planes before
    // they are interleaved.
    std::vector<uint8_t> _scratch;
    std::vector<uint8_t> _chroma;
    JpegDecoder::Planes _jpegPlanes;
    JpegDecoder _jpeg;
};

}  // namespace orvane::capture
