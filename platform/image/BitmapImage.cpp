/*
 * Checks a pixel buffer's dimensions before wrapping it in a shared, immutable picture.
 */
#include "platform/image/BitmapImage.h"

namespace orvane::image {

std::shared_ptr<const BitmapImage> BitmapImage::create(size_t width, size_t height,
                                                       size_t bytesPerRow,
                                                       std::vector<uint8_t> pixels) {
    // Rows may be padded but not short: 10 pixels need at least 40 bytes.
    if (width == 0 || height == 0 || bytesPerRow < width * 4 ||
        pixels.size() < bytesPerRow * height) {
        return nullptr;
    }
    return std::shared_ptr<const BitmapImage>(
        new BitmapImage(width, height, bytesPerRow, std::move(pixels)));
}

}  // namespace orvane::image
