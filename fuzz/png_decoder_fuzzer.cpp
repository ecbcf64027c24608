// libFuzzer target: the overlay image decoder. Any input must decode or be refused without a
// crash, a sanitizer report, a leak or an allocation beyond the size limits; a decoded image is
// within the size it is kept at and properly premultiplied.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/image/PngDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane::image;
    const BitmapImageRef image = decodePng(std::span(data, size));
    if (!image) {
        return 0;
    }
    if (image->width() > kMaxKeptWidth || image->height() > kMaxPngSide ||
        image->width() * image->height() > kMaxKeptPixels) {
        std::abort();
    }
    for (size_t y = 0; y < image->height(); ++y) {
        const uint8_t* row = image->data() + y * image->bytesPerRow();
        for (size_t x = 0; x < image->width(); ++x) {
            const uint8_t* p = row + x * 4;
            if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) {
                std::abort();
            }
        }
    }
    return 0;
}
