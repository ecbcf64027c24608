#pragma once

#include "platform/video/PixelBuffer.h"

namespace orvane::video {

// Holds a pixel buffer's base address locked for as long as it lives: every way out of the scope
// that reads or writes the pixels unlocks it, so the buffer's lock count stays balanced.
//
// Lives on the stack of the thread that touches the pixels; the buffer outlives it.
class PixelBufferLock {
  public:
    PixelBufferLock(PixelBuffer& buffer, PixelBuffer::LockFlags flags)
        : _buffer(buffer), _flags(flags) {
        (void)_buffer.lockBaseAddress(_flags);
    }
    ~PixelBufferLock() { (void)_buffer.unlockBaseAddress(_flags); }

    PixelBufferLock(const PixelBufferLock&) = delete;
    PixelBufferLock& operator=(const PixelBufferLock&) = delete;

  private:
    PixelBuffer& _buffer;
    const PixelBuffer::LockFlags _flags;
};

}  // namespace orvane::video
