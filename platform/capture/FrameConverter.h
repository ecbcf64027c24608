#pragma once

#include <cstddef>
#include <memory>

#include "platform/capture/JpegDecoder.h"
#include "platform/capture/RawFrame.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane::capture {

// The largest picture side capture accepts: larger than any camera's picture (4K is 3840x2160),
// small enough that a camera claiming an absurd size cannot make us allocate gigabytes.
inline constexpr uint32_t kMaxCaptureDimension = 4096;

// Turns camera pictures (YUY2, NV12, I420, MJPG, BGRx/RGBx/BGRA/RGBA) into opaque BGRA pixel
// buffers of the picture's size: raw layouts with libyuv (BT.601, video range, what webcams
// send), Motion-JPEG with libjpeg-turbo (full range, as JPEG defines it). The buffers come from a
// small pool that follows the picture size, so steady capture allocates nothing per frame: a buffer
// returns to the pool when the latest-frame store and the renderer have let go of it.
//
// Threads: one thread at a time. The capture output keeps two: one used on PipeWire's loop thread
// for raw pictures, one on the delegate's queue for Motion-JPEG (CaptureVideoDataOutput).
class FrameConverter {
  public:
    // Buffers of one size that may be out at once: the stored picture, the one the renderer is
    // reading and the one being filled, with one to spare.
    static constexpr size_t kMaxBuffersInUse = 4;

    // A BGRA buffer with the picture, or nullptr when the frame is malformed (short planes, a
    // broken JPEG, an impossible size) or every pooled buffer is still in use.
    video::PixelBufferRef convert(const RawFrame& frame);

    // Splits a multi-planar picture that arrived as one contiguous block (planes back to back,
    // chroma rows half the luma stride for I420) into its planes. False when the block is short.
    static bool splitContiguousPlanes(RawFrame& frame);

  private:
    video::PixelBufferRef takeBuffer(uint32_t width, uint32_t height);

    std::shared_ptr<video::PixelBufferPool> _pool;
    JpegDecoder _jpeg;
};

}  // namespace orvane::capture
