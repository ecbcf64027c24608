#include "platform/image/PngDecoder.h"

#include <spng.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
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

// How a picture is kept: every `factor` × `factor` square of its pixels becomes one pixel of a
// picture `width` × `height` (the squares at the right and bottom edges may be cut short).
struct Reduction {
    uint32_t factor = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

Reduction reductionFor(uint32_t width, uint32_t height) {
    Reduction r;
    for (;; ++r.factor) {
        r.width = (width + r.factor - 1) / r.factor;
        r.height = (height + r.factor - 1) / r.factor;
        if (r.width <= kMaxKeptWidth && uint64_t(r.width) * r.height <= kMaxKeptPixels) {
            return r;
        }
    }
}

// Sums of premultiplied samples over one square: 255 × 16 × 16 still fits, and no picture within
// the size limits needs a larger square.
using Sum = uint16_t;
constexpr uint32_t kMaxFactor = 16;
static_assert(255u * kMaxFactor * kMaxFactor <= UINT16_MAX);

// Where the pixels of each Adam7 pass lie in a row: the first column and the step.
constexpr uint32_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

const std::string& tooLarge() {
    static const std::string text = "larger than " + std::to_string(kMaxPngSide) +
                                    " pixels a side or " +
                                    std::to_string(kMaxPngPixels / (1024 * 1024)) + " megapixels";
    return text;
}

// An error of spng's in the user's words.
std::string spngReason(int error) {
    switch (error) {
        case SPNG_ESIGNATURE:
            return "not a PNG file";
        case SPNG_IO_EOF:
            return "a PNG cut short";
        case SPNG_IO_ERROR:
            return "the file could not be read";
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
            return tooLarge();
        case SPNG_EMEM:
            return "out of memory";
        default:
            return std::string("a damaged PNG (") + spng_strerror(error) + ")";
    }
}

// A file shorter than the PNG signature makes spng report the end of the input, not a wrong
// signature: what is there is looked at first, so that six bytes of a GIF are "not a PNG file".
std::optional<std::string> signatureProblem(std::span<const uint8_t> head) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const size_t n = std::min(head.size(), sizeof kSignature);
    if (n == 0) {
        return std::string("an empty file");
    }
    if (!std::equal(head.begin(), head.begin() + long(n), kSignature)) {
        return spngReason(SPNG_ESIGNATURE);
    }
    return std::nullopt;
}

// Reads the header, refuses oversized pictures, then decodes row by row, premultiplying each
// pixel and adding it to its square's sums. A plain picture's rows arrive in order, so one row of
// sums serves; an interlaced picture's rows arrive pass by pass, so every kept row has its sums.
PngDecoding decode(spng_ctx* ctx) {
    spng_ihdr header{};
    if (const int error = spng_get_ihdr(ctx, &header); error != 0) {
        return spngReason(error);
    }
    if (header.width == 0 || header.height == 0) {
        return spngReason(SPNG_EWIDTH);
    }
    if (header.width > kMaxPngSide || header.height > kMaxPngSide ||
        uint64_t(header.width) * uint64_t(header.height) > kMaxPngPixels) {
        return std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels, " +
               tooLarge();
    }
    size_t size = 0;
    if (const int error = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size); error != 0) {
        return spngReason(error);
    }
    if (size != size_t(header.width) * header.height * 4) {
        return spngReason(SPNG_EINTERNAL);
    }
    if (const int error = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8,
                                            SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        error != 0) {
        return spngReason(error);
    }
    const uint32_t width = header.width;
    const uint32_t height = header.height;
    const Reduction kept = reductionFor(width, height);
    if (kept.factor > kMaxFactor) {
        return tooLarge();
    }
    const uint32_t k = kept.factor;
    const bool interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
    const size_t sumsPerRow = size_t(kept.width) * 4;

    std::vector<uint8_t> row(size_t(width) * 4);
    std::vector<Sum> sums(sumsPerRow * (interlaced ? kept.height : 1));
    std::vector<uint8_t> pixels(sumsPerRow * kept.height);

    // Kept row `y` from its sums: each the average over the pixels its square holds.
    const auto keepRow = [&](uint32_t y, Sum* rowSums) {
        const uint32_t squareHeight = std::min(k, height - y * k);
        uint8_t* out = pixels.data() + size_t(y) * sumsPerRow;
        for (uint32_t x = 0; x < kept.width; ++x) {
            const uint32_t count = std::min(k, width - x * k) * squareHeight;
            for (int c = 0; c < 4; ++c) {
                const size_t i = size_t(x) * 4 + size_t(c);
                out[i] = uint8_t((rowSums[i] + count / 2) / count);
            }
        }
    };

    for (;;) {
        spng_row_info info{};
        if (const int error = spng_get_row_info(ctx, &info); error != 0) {
            return spngReason(error);
        }
        const int status = spng_decode_row(ctx, row.data(), row.size());
        if (status != 0 && status != SPNG_EOI) {
            return spngReason(status);
        }
        const uint32_t y = info.row_num;
        const int pass = interlaced ? info.pass : 6;
        if (y >= height || pass < 0 || pass > 6) {
            return spngReason(SPNG_EINTERNAL);
        }
        Sum* rowSums = sums.data() + (interlaced ? size_t(y / k) * sumsPerRow : 0);
        for (uint32_t x = kPassFirstColumn[pass]; x < width; x += kPassColumnStep[pass]) {
            // Straight RGBA to premultiplied BGRA.
            const uint8_t* p = row.data() + size_t(x) * 4;
            const uint32_t r = p[0], g = p[1], b = p[2], a = p[3];
            Sum* square = rowSums + size_t(x / k) * 4;
            square[0] = Sum(square[0] + (b * a + 127) / 255);
            square[1] = Sum(square[1] + (g * a + 127) / 255);
            square[2] = Sum(square[2] + (r * a + 127) / 255);
            square[3] = Sum(square[3] + a);
        }
        if (!interlaced && (y % k == k - 1 || y == height - 1)) {
            keepRow(y / k, rowSums);
            std::fill(sums.begin(), sums.end(), Sum(0));
        }
        if (status == SPNG_EOI) {
            break;
        }
    }
    if (interlaced) {
        for (uint32_t y = 0; y < kept.height; ++y) {
            keepRow(y, sums.data() + size_t(y) * sumsPerRow);
        }
    }
    auto image = BitmapImage::create(kept.width, kept.height, sumsPerRow, std::move(pixels));
    if (!image) {
        return spngReason(SPNG_EINTERNAL);
    }
    return image;
}

// Memory for the pixels is asked for only within the limits above; should even that fail, the
// picture is one that cannot be decoded, like a broken file.
PngDecoding decodeOrReason(spng_ctx* ctx) {
    try {
        return decode(ctx);
    } catch (const std::bad_alloc&) {
        return spngReason(SPNG_EMEM);
    }
}

BitmapImageRef imageOrNothing(PngDecoding decoded) {
    return decoded ? std::move(*decoded) : nullptr;
}

// Why a file was not opened for decoding, from the errno openRegularFile left.
std::string openReason(int errorNumber) {
    if (errorNumber == EFBIG) {
        return "larger than a PNG the camera takes (" +
               std::to_string(kMaxPngFileBytes / (1024 * 1024)) + " MiB)";
    }
    if (errorNumber == EINVAL) {
        return "not a regular file";
    }
    return std::strerror(errorNumber);
}

PngDecoding decodeOpened(const std::optional<util::OpenedFile>& file) {
    if (!file) {
        return openReason(errno);
    }
    return decodePngFileOrReason(file->fd.get());
}

// The file as spng reads it: in pieces, never more than the file size limit in all.
struct FileSource {
    int fd;
    uint64_t bytesLeft;
};

int readFromFile(spng_ctx*, void* user, void* destination, size_t length) {
    auto* source = static_cast<FileSource*>(user);
    if (length > source->bytesLeft) {
        return SPNG_IO_EOF;
    }
    auto* into = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(source->fd, into + done, length - done);
        if (n == 0) {
            return SPNG_IO_EOF;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SPNG_IO_ERROR;
        }
        done += size_t(n);
    }
    source->bytesLeft -= length;
    return 0;
}

}  // namespace

PngDecoding decodePngFileOrReason(const std::filesystem::path& path) {
    return decodeOpened(util::openRegularFile(path, kMaxPngFileBytes));
}

PngDecoding decodePngFileOrReason(const util::FileDescriptor& folder, const char* name) {
    return decodeOpened(util::openRegularFile(folder, name, kMaxPngFileBytes));
}

PngDecoding decodePngFileOrReason(int fd) {
    uint8_t head[8];
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t got = at < 0 ? -1 : ::pread(fd, head, sizeof head, at);
    if (got >= 0) {
        if (auto problem = signatureProblem(std::span(head, size_t(got)))) {
            return *problem;
        }
    }
    SpngCtx ctx = newDecoder();
    FileSource source{fd, kMaxPngFileBytes};
    if (!ctx || spng_set_png_stream(ctx.get(), readFromFile, &source) != 0) {
        return spngReason(SPNG_EMEM);
    }
    return decodeOrReason(ctx.get());
}

PngDecoding decodePngOrReason(std::span<const uint8_t> bytes) {
    if (auto problem = signatureProblem(bytes)) {
        return *problem;
    }
    SpngCtx ctx = newDecoder();
    if (!ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) {
        return spngReason(SPNG_EMEM);
    }
    return decodeOrReason(ctx.get());
}

BitmapImageRef decodePngFile(const std::filesystem::path& path) {
    return imageOrNothing(decodePngFileOrReason(path));
}

BitmapImageRef decodePngFile(const util::FileDescriptor& folder, const char* name) {
    return imageOrNothing(decodePngFileOrReason(folder, name));
}

BitmapImageRef decodePngFile(int fd) {
    return imageOrNothing(decodePngFileOrReason(fd));
}

BitmapImageRef decodePng(std::span<const uint8_t> bytes) {
    return imageOrNothing(decodePngOrReason(bytes));
}

}  // namespace orvane::image
