// A camera that sends YUV pictures has them kept as NV12 and moved into the frame without a trip
// through RGB. For pictures inside the RGB gamut, the frame must match the one drawn from the same
// picture converted to BGRA first: luma within one code value, chroma within what the trip through
// RGB and the order of scaling and subsampling move it (see the table). Outside the gamut the BGRA
// path clips samples that the NV12 path keeps as the camera sent them.

#include <libyuv/convert_from_argb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"
#include "platform/capture/FrameConverter.h"

namespace orvane {
namespace {

using namespace composetest;

// The test picture in YUY2, as a camera sends it.
std::vector<uint8_t> yuy2Picture(size_t width, size_t height) {
    const auto bgra = cameraPicture(width, height);
    std::vector<uint8_t> bytes(width * height * 2);
    libyuv::ARGBToYUY2(bgra->baseAddress(), int(bgra->bytesPerRow()), bytes.data(), int(width * 2),
                       int(width), int(height));
    return bytes;
}

struct Difference {
    size_t beyond = 0;  // samples further apart than the tolerance
    int largest = 0;
    std::string first;
};

Difference compare(const video::PixelBuffer& a, const video::PixelBuffer& b, size_t plane,
                   int tolerance) {
    Difference d;
    for (size_t row = 0; row < a.heightOfPlane(plane); ++row) {
        const uint8_t* x = a.baseAddressOfPlane(plane) + row * a.bytesPerRowOfPlane(plane);
        const uint8_t* y = b.baseAddressOfPlane(plane) + row * b.bytesPerRowOfPlane(plane);
        for (size_t i = 0; i < a.width(); ++i) {
            const int delta = std::abs(int(x[i]) - int(y[i]));
            d.largest = std::max(d.largest, delta);
            if (delta > tolerance && d.beyond++ == 0) {
                d.first = "row " + std::to_string(row) + " byte " + std::to_string(i) + ": " +
                          std::to_string(x[i]) + " vs " + std::to_string(y[i]);
            }
        }
    }
    return d;
}

struct Case {
    const char* name;
    size_t width;
    size_t height;
    const char* caption;  // nullptr: none
    bool overlay;
    // The BGRA path's round trip through RGB moves chroma by up to 2 where the picture is copied;
    // where it is scaled, the chroma also went through the filter at another resolution (4:2:2
    // scaled, then averaged, against 4:2:0 scaled), which moves it further at sharp colour edges.
    int chromaTolerance;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class YuvPicture : public ::testing::TestWithParam<Case> {};

TEST_P(YuvPicture, MatchesTheBgraPath) {
    const Case& c = GetParam();
    CaptionFolder folder;
    if (c.caption) {
        folder.writeCaption(std::string("{\"active\":true,\"text\":\"") + c.caption +
                            "\",\"isPartial\":false,\"utteranceId\":\"u1\"}");
    }
    if (c.overlay) {
        writePng(folder.imagePath(), 0.9, 0.3, 0.1);
    }
    std::vector<uint8_t> bytes = yuy2Picture(c.width, c.height);
    capture::RawFrame raw;
    raw.format = capture::RawPixelFormat::YUY2;
    raw.width = uint32_t(c.width);
    raw.height = uint32_t(c.height);
    raw.planes[0] = {bytes.data(), bytes.size(), c.width * 2};
    raw.planeCount = 1;

    const auto frameFrom = [&](uint32_t pixelFormat) {
        capture::FrameConverter converter;
        const auto picture = converter.convert(raw, pixelFormat);
        EXPECT_TRUE(picture);
        EXPECT_EQ(picture ? picture->pixelFormat() : 0, pixelFormat);
        auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
        Access(*source).captions().reload();
        Access(*source).storeFreshFrame(picture);
        auto nv12 = makeNV12();
        Access(*source).render(*nv12);
        return nv12;
    };
    const auto throughBgra = frameFrom(video::kPixelFormat32BGRA);
    const auto direct = frameFrom(video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
    const Difference luma = compare(*direct, *throughBgra, 0, 1);
    EXPECT_EQ(luma.beyond, 0u) << "luma differs by up to " << luma.largest << "; first at "
                               << luma.first;
    const Difference chroma = compare(*direct, *throughBgra, 1, c.chromaTolerance);
    EXPECT_EQ(chroma.beyond, 0u) << "chroma differs by up to " << chroma.largest << "; first at "
                                 << chroma.first;
}

const Case kCases[] = {
    {"picture-1280x720", 1280, 720, nullptr, false, 2},
    {"picture-1280x720-caption", 1280, 720, "Good morning, everyone", false, 2},
    {"picture-1280x960-caption", 1280, 960, "Good morning, everyone", false, 2},
    {"picture-640x480-caption", 640, 480, "Good morning, everyone", false, 24},
    {"picture-1920x1080-caption", 1920, 1080, "Good morning, everyone", false, 6},
    // Cropped between chroma samples: converted to BGRA and placed as any BGRA picture.
    {"picture-800x600-caption", 800, 600, "Good morning, everyone", false, 8},
    {"picture-1280x720-overlay", 1280, 720, "Hello", true, 2},
};

INSTANTIATE_TEST_SUITE_P(Sizes, YuvPicture, ::testing::ValuesIn(kCases), caseName<Case>);

}  // namespace
}  // namespace orvane
