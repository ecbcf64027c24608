#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/video/SharedMemory.h"

namespace orvane::video {

// A picture in memory: 'BGRA' (one plane, premultiplied) or NV12 (a luma plane and an
// interleaved CbCr plane at half resolution, video range). Rows are 64-byte aligned.
//
// Buffers are shared between the capture queue, the renderer and the host, so they are handed
// around as std::shared_ptr; a buffer from a pool goes back to the pool when the last reference
// drops. The lock calls mirror the access contract (read-only or read-write) and only keep a count,
// so tests can check that every lock was balanced: the memory itself is always mapped, and nothing
// waits on a lock. Safety comes from the hand-over instead: a buffer is filled before it is handed
// on and not written after, which is why the renderer reads a stored camera picture without
// taking one. Code that fills the pixels holds a PixelBufferLock rather than pairing the calls.
class PixelBuffer {
  public:
    enum class LockFlags : uint32_t { ReadWrite = 0, ReadOnly = 1 };
    // Where every row (and so the buffer) starts, in bytes.
    static constexpr size_t kRowAlignment = 64;

    // Returns nullptr for a zero or oversized dimension or an unknown pixel format.
    static std::shared_ptr<PixelBuffer> create(size_t width, size_t height, uint32_t pixelFormat);
    // The same, owned uniquely; pools keep their free buffers this way.
    static std::unique_ptr<PixelBuffer> allocate(size_t width, size_t height, uint32_t pixelFormat);
    // The same in memory another process can map (see sharedMemory()).
    static std::unique_ptr<PixelBuffer> allocateShared(size_t width, size_t height,
                                                       uint32_t pixelFormat);
    // The same laid out in `memory` (which it keeps): nullptr when the picture does not fit in it
    // or its start is not aligned as rows are.
    static std::unique_ptr<PixelBuffer> wrapShared(std::shared_ptr<SharedMemory> memory,
                                                   size_t width, size_t height,
                                                   uint32_t pixelFormat);

    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    uint32_t pixelFormat() const { return _pixelFormat; }
    size_t planeCount() const { return _planes.size(); }
    size_t widthOfPlane(size_t plane) const;
    size_t heightOfPlane(size_t plane) const;
    size_t bytesPerRowOfPlane(size_t plane) const;
    // The whole buffer's row stride for single-plane formats; the luma stride for NV12.
    size_t bytesPerRow() const { return bytesPerRowOfPlane(0); }

    int lockBaseAddress(LockFlags flags);
    int unlockBaseAddress(LockFlags flags);
    int lockCount() const { return _lockCount; }

    uint8_t* baseAddress() { return baseAddressOfPlane(0); }
    uint8_t* baseAddressOfPlane(size_t plane);
    const uint8_t* baseAddressOfPlane(size_t plane) const;

    size_t dataSize() const { return _size; }
    // The memory file holding the picture from its first byte; nullptr for plain memory. Whoever
    // shares it with another process holds on to it for as long as that one may use it.
    const std::shared_ptr<SharedMemory>& sharedMemory() const { return _shared; }

    // What the picture shows, described by whoever drew it last, so that a drawer handed the same
    // buffer again (pools recycle them) can tell whether it already holds what is wanted and skip
    // drawing it. Whoever writes the pixels keeps it true: it clears or replaces it when drawing.
    // Only the thread that holds the buffer to write it touches it: the frame renderer, or capture
    // filling a buffer of the frame pool with a picture (the pool's lock orders one after the
    // other).
    struct Content {
        virtual ~Content() = default;
    };
    const std::shared_ptr<const Content>& content() const { return _content; }
    void setContent(std::shared_ptr<const Content> content) { _content = std::move(content); }

  private:
    struct Plane {
        size_t offset;
        size_t width;
        size_t height;
        size_t bytesPerRow;
    };

    PixelBuffer(size_t width, size_t height, uint32_t pixelFormat);
    static bool validDimensions(size_t width, size_t height, uint32_t pixelFormat);

    size_t _width;
    size_t _height;
    uint32_t _pixelFormat;
    std::vector<Plane> _planes;
    size_t _size = 0;
    uint8_t* _data = nullptr;
    std::shared_ptr<SharedMemory> _shared;  // holds _data when set
    std::atomic<int> _lockCount{0};
    std::shared_ptr<const Content> _content;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace orvane::video
