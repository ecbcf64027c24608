#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/image/BitmapImage.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/Result.h"

namespace orvane::image {

// Decodes PNG files into premultiplied BGRA bitmaps for the overlay image.
//
// The overlay is drawn under 800 pixels wide, so a larger picture is reduced while it is decoded,
// row by row, to at most kMaxKeptWidth pixels wide and kMaxKeptPixels in all: by the smallest
// whole factor that fits, each kept pixel the average of a square of decoded ones. What a picture
// costs in memory is then bounded whatever its size (a 64-megapixel RGBA picture would take
// 256 MB whole), and the file is read as it is decoded, never whole. A picture within both is
// kept pixel for pixel.
//
// A picture larger than kMaxPngSide pixels on a side or kMaxPngPixels in all is refused exactly
// like a file that is not a PNG, before any pixel memory is allocated: a few kilobytes of
// compressed PNG can claim gigabytes of pixels, and the camera must not run out of memory in the
// middle of a call because of one file. Ancillary chunks (text, colour profiles) are bounded too.
//
// Stateless; any thread.
inline constexpr uint32_t kMaxPngSide = 16384;
inline constexpr uint64_t kMaxPngPixels = 64ull * 1024 * 1024;
// Twice the width the overlay is drawn, and what a picture of that width and a 4:3 height holds.
inline constexpr uint32_t kMaxKeptWidth = 1600;
inline constexpr uint64_t kMaxKeptPixels = 2ull * 1024 * 1024;
// A file larger than this is refused unread. It is more than a picture within those limits takes
// however it is stored (eight bytes a pixel for 16-bit RGBA without compression, and one more for
// the row filters, the framing and the ancillary chunks), so only a file that is mostly padding or
// not a PNG at all meets it.
inline constexpr uint64_t kMaxPngFileBytes = 9 * kMaxPngPixels;

// nullptr when the file is missing, not a regular file, not a PNG, truncated, corrupt, or too
// large, or when memory for its pixels cannot be had.
BitmapImageRef decodePngFile(const std::filesystem::path& path);
// The same for the file `name` inside an opened folder, resolved from that folder.
BitmapImageRef decodePngFile(const util::FileDescriptor& folder, const char* name);

// The same for a file already open (read from its current offset).
BitmapImageRef decodePngFile(int fd);

// The same for PNG bytes already in memory.
BitmapImageRef decodePng(std::span<const uint8_t> bytes);

// Each of the above with the reason there is no picture, in words for the user: "not a PNG file",
// "a PNG cut short", "20000x20000 pixels, larger than 16384 pixels a side or 64 megapixels", the
// system's reason for a file that cannot be opened ("No such file or directory")...
using PngDecoding = util::Result<BitmapImageRef, std::string>;
PngDecoding decodePngFileOrReason(const std::filesystem::path& path);
PngDecoding decodePngFileOrReason(const util::FileDescriptor& folder, const char* name);
PngDecoding decodePngFileOrReason(int fd);
PngDecoding decodePngOrReason(std::span<const uint8_t> bytes);

}  // namespace orvane::image
