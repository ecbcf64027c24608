// Writes a camera-like photo (tests/support/JpegEncoder.h) as a JPEG file, the picture a
// Motion-JPEG webcam sends, for the benchmarks' fake webcams:
//
//   camera-like-jpeg OUT.jpg WIDTH HEIGHT 420|422|444|grey [QUALITY]     (quality 85 by default)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/JpegEncoder.h"

// Checks every argument before opening the output, so a bad call leaves an existing file
// untouched, then builds the whole JPEG in memory and writes it in one call. It exits with 2 for
// bad arguments, 1 when the file cannot be written and 0 on success.
int main(int argc, char** argv) {
    using orvane::testing::JpegSampling;
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: camera-like-jpeg OUT.jpg WIDTH HEIGHT 420|422|444|grey [QUALITY]\n");
        return 2;
    }
    const std::string sampling = argv[4];
    // Already the value for "422", so the last branch below has only unknown names to refuse.
    JpegSampling chosen = JpegSampling::Yuv422;
    if (sampling == "420") {
        chosen = JpegSampling::Yuv420;
    } else if (sampling == "444") {
        chosen = JpegSampling::Yuv444;
    } else if (sampling == "grey") {
        chosen = JpegSampling::Grey;
    } else if (sampling != "422") {
        std::fprintf(stderr, "camera-like-jpeg: unknown sampling %s\n", argv[4]);
        return 2;
    }
    const long width = std::strtol(argv[2], nullptr, 10);
    const long height = std::strtol(argv[3], nullptr, 10);
    const int quality = argc > 5 ? std::atoi(argv[5]) : 85;
    // Text that is not a number parses as 0 and is refused here too.
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || quality < 1 ||
        quality > 100) {
        std::fprintf(stderr, "camera-like-jpeg: bad size or quality\n");
        return 2;
    }
    const auto bytes =
        orvane::testing::cameraLikeJpeg(uint32_t(width), uint32_t(height), quality, chosen);
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "camera-like-jpeg: cannot write %s\n", argv[1]);
        return 1;
    }
    // Buffered bytes may reach the file only on closing, so a failure here counts as a failed
    // write.
    return std::fclose(out) == 0 ? 0 : 1;
}
