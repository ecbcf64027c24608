#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::image {

// A decoded picture: premultiplied BGRA (Cairo's ARGB32 in memory), top row first. Immutable once
// made, so it is shared by reference between the caption store and the renderer without a lock.
class BitmapImage {
  public:
    // nullptr when the size is zero or `pixels` is shorter than bytesPerRow × height.
    static std::shared_ptr<const BitmapImage> create(size_t width, size_t height,
                                                     size_t bytesPerRow,
                                                     std::vector<uint8_t> pixels);

    size_t width() const { return _width; }
    size_t height() const { return _height; }
    size_t bytesPerRow() const { return _bytesPerRow; }
    const uint8_t* data() const { return _pixels.data(); }

  private:
    BitmapImage(size_t width, size_t height, size_t bytesPerRow, std::vector<uint8_t> pixels)
        : _width(width), _height(height), _bytesPerRow(bytesPerRow), _pixels(std::move(pixels)) {}

    size_t _width;
    size_t _height;
    size_t _bytesPerRow;
    std::vector<uint8_t> _pixels;
};

using BitmapImageRef = std::shared_ptr<const BitmapImage>;

}  // namespace orvane::image
