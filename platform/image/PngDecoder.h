#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/image/BitmapImage.h"

namespace orvane::image {

// Decodes PNG files into premultiplied BGRA bitmaps for the overlay image.
//
// A picture larger than kMaxPngSide pixels on a side or kMaxPngPixels in all is refused exactly
// like a file that is not a PNG, before any pixel memory is allocated: a few kilobytes of
// compressed PNG can claim gigabytes of pixels, and the camera must not run out of memory in the
// middle of a call because of one file. Ancillary chunks (text, colour profiles) are bounded too.
//
// Stateless; any thread.
inline constexpr uint32_t kMaxPngSide = 16384;
inline constexpr uint64_t kMaxPngPixels = 64ull * 1024 * 1024;

// nullptr when the file is missing, not a regular file, not a PNG, truncated, corrupt, or too
// large.
BitmapImageRef decodePngFile(const std::filesystem::path& path);

// The same for PNG bytes already in memory.
BitmapImageRef decodePng(std::span<const uint8_t> bytes);

}  // namespace orvane::image
