// orvane-snapshot: renders one frame of what Orvane Camera shows right now (the caption and
// overlay image the companion has published, over a camera picture or the dark card) into a PNG.
//
//   orvane-snapshot FILE.png [--picture CAMERA.png]
//
// The frame goes through the camera's own renderer and caption store and its NV12 output, then
// back to RGB, so the file shows the colours a video app receives.

#include <libyuv/convert_argb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/draw/CairoPtr.h"
#include "platform/util/StandardDescriptors.h"
#include "platform/video/FourCharCode.h"

namespace {

using orvane::video::PixelBuffer;

using orvane::draw::CairoPtr;
using orvane::draw::CairoSurfacePtr;

// A PNG as an opaque BGRA camera frame, or none.
orvane::video::PixelBufferRef loadPicture(const char* path) {
    const CairoSurfacePtr png(cairo_image_surface_create_from_png(path));
    if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    const int width = cairo_image_surface_get_width(png.get());
    const int height = cairo_image_surface_get_height(png.get());
    auto frame =
        PixelBuffer::create(size_t(width), size_t(height), orvane::video::kPixelFormat32BGRA);
    if (!frame) {
        return nullptr;
    }
    // Laid over opaque black, the picture comes out opaque, as cameras deliver their frames.
    const CairoSurfacePtr target(cairo_image_surface_create_for_data(
        frame->baseAddress(), CAIRO_FORMAT_ARGB32, width, height, int(frame->bytesPerRow())));
    const CairoPtr cr(cairo_create(target.get()));
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_paint(cr.get());
    cairo_set_source_surface(cr.get(), png.get(), 0, 0);
    cairo_paint(cr.get());
    cairo_surface_flush(target.get());
    return frame;
}

bool writeFrame(PixelBuffer& frame, const char* path) {
    const int width = int(frame.width());
    const int height = int(frame.height());
    const CairoSurfacePtr rgb(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    libyuv::NV12ToARGB(frame.baseAddressOfPlane(0), int(frame.bytesPerRowOfPlane(0)),
                       frame.baseAddressOfPlane(1), int(frame.bytesPerRowOfPlane(1)),
                       cairo_image_surface_get_data(rgb.get()),
                       cairo_image_surface_get_stride(rgb.get()), width, height);
    cairo_surface_mark_dirty(rgb.get());
    return cairo_surface_write_to_png(rgb.get(), path) == CAIRO_STATUS_SUCCESS;
}

constexpr const char* kUsage =
    "Usage: orvane-snapshot FILE.png [--picture CAMERA.png]\n"
    "       orvane-snapshot --help | --version\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::util::openClosedStandardDescriptors()) {
        return 1;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(
            "\nSaves the frame Orvane Camera shows now (the published caption and overlay\n"
            "image over the dark card, or over CAMERA.png as the webcam picture) as a PNG.\n",
            stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvane-snapshot %s\n", ORVANE_VERSION);
        return 0;
    }
    const char* output = nullptr;
    const char* picturePath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc) {
            picturePath = argv[++i];
        } else if (argv[i][0] != '-' && !output) {
            output = argv[i];
        } else {
            return usage();
        }
    }
    if (!output) {
        return usage();
    }

    orvane::video::PixelBufferRef picture;
    if (picturePath) {
        picture = loadPicture(picturePath);
        if (!picture) {
            std::fprintf(stderr, "orvane-snapshot: cannot read the picture %s\n", picturePath);
            return 1;
        }
    }

    auto source =
        std::make_shared<orvane::OrvaneCameraExtensionDeviceSource>(orvane::kDeviceLocalizedName);
    auto frame = PixelBuffer::create(orvane::kCameraWidth, orvane::kCameraHeight,
                                     orvane::video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
    source->renderSnapshot(*frame, picture);
    if (!writeFrame(*frame, output)) {
        std::fprintf(stderr, "orvane-snapshot: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
