/*
 * Lays out BGRA and NV12 pictures in one contiguous block and hands out plane pointers into it.
 * Each factory checks the dimensions first, lets the constructor work out the planes and total
 * size without touching memory, then attaches storage of at least that size, from the heap or
 * shared. Whether _shared is set decides who releases the pixels.
 */
#include "platform/video/PixelBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/video/FourCharCode.h"

namespace orvane::video {

namespace {

// Keeps the size arithmetic small too: the largest BGRA picture takes 16384 * 4 * 16384 bytes,
// exactly 1 GiB.
constexpr size_t kMaxDimension = 16384;

// Rounds up by integer division: 100 at alignment 64 gives 163 / 64 * 64 = 128, and 128 stays 128.
size_t alignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::shared_ptr<PixelBuffer> PixelBuffer::create(size_t width, size_t height,
                                                 uint32_t pixelFormat) {
    return allocate(width, height, pixelFormat);
}

bool PixelBuffer::validDimensions(size_t width, size_t height, uint32_t pixelFormat) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return false;
    }
    return pixelFormat == kPixelFormat32BGRA || pixelFormat == kPixelFormatNV12;
}

std::unique_ptr<PixelBuffer> PixelBuffer::allocate(size_t width, size_t height,
                                                   uint32_t pixelFormat) {
    if (!validDimensions(width, height, pixelFormat)) {
        return nullptr;
    }
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, pixelFormat));
    buffer->_data = static_cast<uint8_t*>(
        std::aligned_alloc(kRowAlignment, alignUp(buffer->_size, kRowAlignment)));
    if (buffer->_data == nullptr) {
        return nullptr;
    }
    std::memset(buffer->_data, 0, buffer->_size);
    return buffer;
}

std::unique_ptr<PixelBuffer> PixelBuffer::allocateShared(size_t width, size_t height,
                                                         uint32_t pixelFormat) {
    if (!validDimensions(width, height, pixelFormat)) {
        return nullptr;
    }
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, pixelFormat));
    buffer->_shared = SharedMemory::create(buffer->_size);
    if (!buffer->_shared) {
        return nullptr;
    }
    buffer->_data = buffer->_shared->data();
    return buffer;
}

std::unique_ptr<PixelBuffer> PixelBuffer::wrapShared(std::shared_ptr<SharedMemory> memory,
                                                     size_t width, size_t height,
                                                     uint32_t pixelFormat) {
    if (!memory || !validDimensions(width, height, pixelFormat) ||
        reinterpret_cast<uintptr_t>(memory->data()) % kRowAlignment != 0) {
        return nullptr;
    }
    std::unique_ptr<PixelBuffer> buffer(new PixelBuffer(width, height, pixelFormat));
    // The size needed is known only after the constructor has laid out the planes; a larger block
    // is accepted and its tail left unused.
    if (memory->size() < buffer->_size) {
        return nullptr;
    }
    buffer->_shared = std::move(memory);
    buffer->_data = buffer->_shared->data();
    return buffer;
}

PixelBuffer::PixelBuffer(size_t width, size_t height, uint32_t pixelFormat)
    : _width(width), _height(height), _pixelFormat(pixelFormat) {
    if (pixelFormat == kPixelFormat32BGRA) {
        _planes.push_back({0, width, height, alignUp(width * 4, kRowAlignment)});
    } else {
        // Odd sizes round up so the last column and row keep their chroma. For 5x3, luma takes 3
        // rows of 64 bytes, chroma is 3x2 samples starting at offset 192, and _size becomes 192 +
        // 2 * 64 = 320.
        const size_t chromaWidth = (width + 1) / 2;
        const size_t chromaHeight = (height + 1) / 2;
        const size_t lumaStride = alignUp(width, kRowAlignment);
        const size_t chromaStride = alignUp(chromaWidth * 2, kRowAlignment);
        _planes.push_back({0, width, height, lumaStride});
        _planes.push_back({lumaStride * height, chromaWidth, chromaHeight, chromaStride});
    }
    const Plane& last = _planes.back();
    _size = last.offset + last.bytesPerRow * last.height;
}

PixelBuffer::~PixelBuffer() {
    // Shared pixels belong to _shared, so freeing them here would be wrong; after a failed
    // allocation _data is null, which free() ignores.
    if (!_shared) {
        std::free(_data);
    }
}

size_t PixelBuffer::widthOfPlane(size_t plane) const {
    return plane < _planes.size() ? _planes[plane].width : 0;
}

size_t PixelBuffer::heightOfPlane(size_t plane) const {
    return plane < _planes.size() ? _planes[plane].height : 0;
}

size_t PixelBuffer::bytesPerRowOfPlane(size_t plane) const {
    return plane < _planes.size() ? _planes[plane].bytesPerRow : 0;
}

int PixelBuffer::lockBaseAddress(LockFlags) {
    ++_lockCount;
    return 0;
}

int PixelBuffer::unlockBaseAddress(LockFlags) {
    // A compare-and-swap loop, not a plain decrement, so racing unlocks can't take the count below
    // zero: a failed exchange reloads count and the zero check runs again.
    int count = _lockCount.load();
    do {
        if (count == 0) {
            return -1;
        }
    } while (!_lockCount.compare_exchange_weak(count, count - 1));
    return 0;
}

// An index past the last plane, such as 1 for BGRA, gives nullptr.
uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) {
    return plane < _planes.size() ? _data + _planes[plane].offset : nullptr;
}

const uint8_t* PixelBuffer::baseAddressOfPlane(size_t plane) const {
    return plane < _planes.size() ? _data + _planes[plane].offset : nullptr;
}

}  // namespace orvane::video
