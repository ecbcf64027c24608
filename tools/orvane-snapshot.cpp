// orvane-snapshot: renders, on its own, the frame Orvane Camera would show with the caption and
// overlay image the companion has published now, over a given picture or the dark card, into a
// PNG. It never takes a frame from a running camera or a webcam.
//
//   orvane-snapshot FILE.png [--picture CAMERA.png]
//
// The frame goes through the camera's own renderer and caption store and its NV12 output, then
// back to RGB, so the file shows the colours a video app receives.

#include <libyuv/convert_argb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/draw/CairoPtr.h"
#include "platform/image/PngDecoder.h"
#include "platform/util/PrintableText.h"
#include "platform/util/Result.h"
#include "platform/util/StandardDescriptors.h"
#include "platform/util/UsageError.h"
#include "platform/video/FourCharCode.h"

namespace {

using orvane::video::PixelBuffer;

using orvane::draw::CairoSurfacePtr;

// Why a file could not be read or written: the system's reason when there is one, else cairo's.
std::string reason(int savedErrno, cairo_status_t status) {
    return savedErrno != 0 ? std::strerror(savedErrno) : cairo_status_to_string(status);
}

cairo_status_t writeToFile(void* file, const unsigned char* data, unsigned int length) {
    return std::fwrite(data, 1, length, static_cast<FILE*>(file)) == length
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
}

// A PNG as an opaque BGRA camera frame, or why not. Through the overlay image's decoder, with its
// limits: a picture larger than the camera takes is refused before its pixels are allocated, and
// a large one is reduced while it is read (the frame is 1280x720 whatever the webcam sends).
orvane::util::Result<orvane::video::PixelBufferRef, std::string> loadPicture(const char* path) {
    auto decoded = orvane::image::decodePngFileOrReason(path);
    if (!decoded) {
        return decoded.error();
    }
    const orvane::image::BitmapImage& png = **decoded;
    auto frame = PixelBuffer::create(png.width(), png.height(), orvane::video::kPixelFormat32BGRA);
    if (!frame) {
        return std::string("out of memory");
    }
    // Premultiplied pixels laid over opaque black keep their colour values and become opaque, as
    // cameras deliver their frames.
    for (size_t y = 0; y < png.height(); ++y) {
        const uint8_t* from = png.data() + y * png.bytesPerRow();
        uint8_t* to = frame->baseAddress() + y * frame->bytesPerRow();
        for (size_t x = 0; x < png.width(); ++x) {
            to[4 * x + 0] = from[4 * x + 0];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x + 2];
            to[4 * x + 3] = 0xff;
        }
    }
    return frame;
}

// Writes the frame as a PNG; the reason when that failed.
orvane::util::Result<void, std::string> writeFrame(PixelBuffer& frame, const char* path) {
    const int width = int(frame.width());
    const int height = int(frame.height());
    const CairoSurfacePtr rgb(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    libyuv::NV12ToARGB(frame.baseAddressOfPlane(0), int(frame.bytesPerRowOfPlane(0)),
                       frame.baseAddressOfPlane(1), int(frame.bytesPerRowOfPlane(1)),
                       cairo_image_surface_get_data(rgb.get()),
                       cairo_image_surface_get_stride(rgb.get()), width, height);
    cairo_surface_mark_dirty(rgb.get());
    errno = 0;
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        return std::string(std::strerror(errno));
    }
    const auto status = cairo_surface_write_to_png_stream(rgb.get(), writeToFile, file);
    const int writeErrno = std::ferror(file) ? errno : 0;
    // A full disk may only show when the last buffer goes out.
    const bool closed = std::fclose(file) == 0;
    if (status != CAIRO_STATUS_SUCCESS) {
        return reason(writeErrno, status);
    }
    if (!closed) {
        return std::string(std::strerror(errno));
    }
    return {};
}

constexpr const char* kUsage =
    "Usage: orvane-snapshot FILE.png [--picture CAMERA.png]\n"
    "       orvane-snapshot --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::util::openClosedStandardDescriptors()) {
        return 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "\nRenders the frame Orvane Camera would show with the caption and overlay image\n"
            "published now, over the dark card or over CAMERA.png in place of the webcam,\n"
            "and saves it as a PNG. It renders on its own: it takes no frame from a running\n"
            "camera or a webcam (for the live picture, record the camera with a video app).\n"
            "CAMERA.png is read like the overlay image: a PNG of at most 16384 pixels a side\n"
            "and 64 megapixels, reduced as it is read when larger than 1600 pixels wide or 2\n"
            "megapixels.\n"
            "\n"
            "Exit status: 0 on success, 1 when a file could not be read or written, 2 on a\n"
            "usage error.\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvane-snapshot %s\n", ORVANE_VERSION);
        return 0;
    }
    const char* output = nullptr;
    const char* picturePath = nullptr;
    using orvane::util::usageError;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--picture") == 0) {
            if (i + 1 == argc) {
                return orvane::util::missingArgument("--picture");
            }
            picturePath = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usageError("unrecognized option", argv[i]);
        } else if (output) {
            return usageError("extra operand", argv[i]);
        } else {
            output = argv[i];
        }
    }
    if (!output) {
        return usageError("missing the output FILE.png");
    }

    orvane::video::PixelBufferRef picture;
    if (picturePath) {
        auto loaded = loadPicture(picturePath);
        if (!loaded) {
            std::fprintf(stderr, "orvane-snapshot: cannot read the picture %s: %s\n",
                         orvane::util::withControlCharactersEscaped(picturePath).c_str(),
                         loaded.error().c_str());
            return 1;
        }
        picture = std::move(*loaded);
    }

    // The files are read once: a snapshot follows no caption changes and needs no session bus.
    auto source = std::make_shared<orvane::OrvaneCameraExtensionDeviceSource>(
        orvane::kDeviceLocalizedName, orvane::CaptionUpdates::ReadOnce);
    auto frame = PixelBuffer::create(orvane::kCameraWidth, orvane::kCameraHeight,
                                     orvane::video::kPixelFormatNV12);
    source->renderSnapshot(*frame, picture);
    if (auto written = writeFrame(*frame, output); !written) {
        std::fprintf(stderr, "orvane-snapshot: cannot write %s: %s\n",
                     orvane::util::withControlCharactersEscaped(output).c_str(),
                     written.error().c_str());
        return 1;
    }
    return 0;
}
