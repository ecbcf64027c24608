#include "platform/image/PngDecoder.h"

#include <spng.h>

#include <memory>
#include <vector>

#include "platform/util/RegularFile.h"

namespace orvane::image {

namespace {

// Memory spng may spend on one ancillary chunk (text, colour profile, unknown chunk) and on all of
// them together. Pixel data (IDAT) is not subject to it.
constexpr size_t kChunkLimitBytes = 16u * 1024 * 1024;

struct SpngCtxDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngCtxDeleter>;

SpngCtx newDecoder() {
    SpngCtx ctx(spng_ctx_new(0));
    if (!ctx) {
        return nullptr;
    }
    // spng's own dimension limit is a first line; the pixel-count limit is checked below.
    if (spng_set_image_limits(ctx.get(), kMaxPngSide, kMaxPngSide) != 0) {
        return nullptr;
    }
    if (spng_set_chunk_limits(ctx.get(), kChunkLimitBytes, kChunkLimitBytes) != 0) {
        return nullptr;
    }
    return ctx;
}

// Reads the header, refuses oversized pictures, then decodes and premultiplies. The only large
// allocation happens after the size check.
BitmapImageRef decode(spng_ctx* ctx) {
    spng_ihdr header{};
    if (spng_get_ihdr(ctx, &header) != 0) {
        return nullptr;
    }
    if (header.width == 0 || header.height == 0 || header.width > kMaxPngSide ||
        header.height > kMaxPngSide ||
        uint64_t(header.width) * uint64_t(header.height) > kMaxPngPixels) {
        return nullptr;
    }
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) != 0 ||
        size != size_t(header.width) * header.height * 4) {
        return nullptr;
    }
    std::vector<uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) !=
        0) {
        return nullptr;
    }
    // Straight RGBA to premultiplied BGRA, in place.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const uint32_t r = pixels[i], g = pixels[i + 1], b = pixels[i + 2], a = pixels[i + 3];
        pixels[i] = uint8_t((b * a + 127) / 255);
        pixels[i + 1] = uint8_t((g * a + 127) / 255);
        pixels[i + 2] = uint8_t((r * a + 127) / 255);
        pixels[i + 3] = uint8_t(a);
    }
    return BitmapImage::create(header.width, header.height, size_t(header.width) * 4,
                               std::move(pixels));
}

}  // namespace

namespace {

BitmapImageRef decodeBytes(const std::optional<std::string>& bytes) {
    if (!bytes) {
        return nullptr;
    }
    return decodePng(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
}

}  // namespace

BitmapImageRef decodePngFile(const std::filesystem::path& path) {
    return decodeBytes(util::readRegularFile(path, kMaxPngFileBytes));
}

BitmapImageRef decodePngFile(const util::FileDescriptor& folder, const char* name) {
    return decodeBytes(util::readRegularFile(folder, name, kMaxPngFileBytes));
}

BitmapImageRef decodePng(std::span<const uint8_t> bytes) {
    SpngCtx ctx = newDecoder();
    if (!ctx || bytes.empty() || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) {
        return nullptr;
    }
    return decode(ctx.get());
}

}  // namespace orvane::image
