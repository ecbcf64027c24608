// Every kind of frame the camera delivers, compared sample by sample with reference pictures kept
// in tests/data/frames: the dark card, the card with a caption, a caption cut at its beginning, the
// overlay image, and camera pictures of three sizes under a caption. A change to how frames are
// drawn may move a sample by one code value (rounding), never more.
//
// The references are NV12 frames stored as 8-bit grey PNGs of 1280x1080: the luma plane's 720 rows,
// then the 360 rows of interleaved Cb/Cr. To write them again after a deliberate change of the
// picture: ORVANE_WRITE_REFERENCE_FRAMES=1 test_compose --gtest_filter='ReferenceFrames*'

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ComposeTestSupport.h"
#include "platform/draw/CairoPtr.h"

namespace orvane {
namespace {

using namespace composetest;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kStoredRows = kHeight + kHeight / 2;

const std::filesystem::path kFramesFolder = std::filesystem::path(ORVANE_TEST_DATA_DIR) / "frames";

// A camera picture with flat colour bars, a soft gradient and a hard-edged checker, laid out
// relative to the picture's size so that every size shows the same scene: the bars catch colour
// conversion, the gradient rounding, the checker edges the scaling filter.
video::PixelBufferRef cameraPicture(size_t width, size_t height) {
    static constexpr std::array<std::array<uint8_t, 3>, 8> kBars{{
        {235, 235, 235},
        {16, 235, 235},
        {235, 235, 16},
        {16, 235, 16},
        {235, 16, 235},
        {16, 16, 235},
        {235, 16, 16},
        {16, 16, 16},
    }};
    return makeFrame(width, height, [width, height](size_t x, size_t row) {
        const double u = double(x) / double(width);
        const double v = double(row) / double(height);
        if (v < 0.4) {
            return kBars[size_t(u * 8) % 8];
        }
        if (v < 0.7) {
            const auto level = uint8_t(std::lround(u * 255));
            return std::array<uint8_t, 3>{uint8_t(255 - level), uint8_t(64 + level / 2), level};
        }
        const bool light = (int(u * 16) + int((v - 0.7) * 16 / 0.3 * 0.6)) % 2 == 0;
        return light ? std::array<uint8_t, 3>{200, 180, 160} : std::array<uint8_t, 3>{40, 60, 80};
    });
}

// A 1000x200 overlay: a translucent blue-to-orange band with an opaque white frame.
void writeOverlayPng(const std::filesystem::path& path) {
    const draw::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 200));
    const draw::CairoPtr cr(cairo_create(surface.get()));
    const draw::CairoPatternPtr gradient(cairo_pattern_create_linear(0, 0, 1000, 0));
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0, 0.1, 0.3, 0.9, 0.5);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1, 0.95, 0.55, 0.1, 0.9);
    cairo_set_source(cr.get(), gradient.get());
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_set_line_width(cr.get(), 12);
    cairo_rectangle(cr.get(), 6, 6, 988, 188);
    cairo_stroke(cr.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

std::string activeCaption(const std::string& text) {
    return "{\"active\":true,\"text\":\"" + text + "\",\"isPartial\":false,\"utteranceId\":\"u1\"}";
}

// The NV12 frame packed as the stored picture's rows.
std::vector<uint8_t> packed(const video::PixelBuffer& nv12) {
    std::vector<uint8_t> rows(size_t(kWidth) * kStoredRows);
    for (int y = 0; y < kStoredRows; ++y) {
        const size_t plane = y < kHeight ? 0 : 1;
        const int row = y < kHeight ? y : y - kHeight;
        const uint8_t* from =
            nv12.baseAddressOfPlane(plane) + size_t(row) * nv12.bytesPerRowOfPlane(plane);
        std::copy(from, from + kWidth, rows.begin() + ptrdiff_t(y) * kWidth);
    }
    return rows;
}

void writeReference(const std::filesystem::path& path, const std::vector<uint8_t>& rows) {
    const draw::CairoSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kStoredRows));
    cairo_surface_flush(surface.get());
    uint8_t* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < kStoredRows; ++y) {
        std::copy_n(rows.begin() + ptrdiff_t(y) * kWidth, kWidth, data + ptrdiff_t(y) * stride);
    }
    cairo_surface_mark_dirty(surface.get());
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

// Cairo reads a grey PNG as RGB24 with the grey level in each colour byte.
std::optional<std::vector<uint8_t>> readReference(const std::filesystem::path& path) {
    const draw::CairoSurfacePtr surface(cairo_image_surface_create_from_png(path.c_str()));
    std::optional<std::vector<uint8_t>> rows;
    if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_width(surface.get()) == kWidth &&
        cairo_image_surface_get_height(surface.get()) == kStoredRows) {
        const uint8_t* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        rows.emplace(size_t(kWidth) * kStoredRows);
        for (int y = 0; y < kStoredRows; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                (*rows)[size_t(y) * kWidth + size_t(x)] = data[ptrdiff_t(y) * stride + x * 4];
            }
        }
    }
    return rows;
}

struct Case {
    const char* name;
    std::optional<std::string> caption;  // the caption file's text, shown active
    bool overlay;
    size_t cameraWidth;  // 0: no camera picture
    size_t cameraHeight;
};

const Case kCases[] = {
    {"card", std::nullopt, false, 0, 0},
    {"card-caption", "Hello from the meeting room", false, 0, 0},
    {"card-truncated-caption",
     "This caption runs far too long for the bar, so it loses its beginning and keeps the newest "
     "words at the end",
     false, 0, 0},
    {"card-overlay", "Hello", true, 0, 0},
    {"camera-1280x720", std::nullopt, false, 1280, 720},
    {"camera-1280x720-caption", "Good morning, everyone", false, 1280, 720},
    {"camera-640x480-caption", "Good morning, everyone", false, 640, 480},
    {"camera-1920x1080-caption", "Good morning, everyone", false, 1920, 1080},
    {"camera-1280x720-overlay", "Hello", true, 1280, 720},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceFrames : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceFrames, MatchWithinOneCodeValue) {
    const Case& c = GetParam();
    CaptionFolder folder;
    if (c.caption) {
        folder.writeCaption(activeCaption(*c.caption));
    }
    if (c.overlay) {
        writeOverlayPng(folder.imagePath());
    }
    auto source = makeSource();
    Access(*source).captions().reload();
    // The references were drawn with the fonts scripts/setup installs (the card's name and the
    // captions); another font moves glyphs by whole pixels, which says nothing about the renderer.
    if (Access(*source).renderer().smallFont().family() != "Nimbus Sans") {
        GTEST_SKIP() << "caption font resolves to "
                     << Access(*source).renderer().smallFont().family()
                     << ", the references need Nimbus Sans (fonts-urw-base35)";
    }
    if (c.cameraWidth != 0) {
        Access(*source).storeFreshFrame(cameraPicture(c.cameraWidth, c.cameraHeight));
    }
    auto nv12 = makeNV12();
    Access(*source).render(*nv12);
    const std::vector<uint8_t> actual = packed(*nv12);

    const auto path = kFramesFolder / (std::string(c.name) + ".png");
    if (std::getenv("ORVANE_WRITE_REFERENCE_FRAMES")) {
        writeReference(path, actual);
    }
    const auto expected = readReference(path);
    ASSERT_TRUE(expected) << "no readable reference picture " << path;

    size_t differing = 0;
    std::string first;
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::abs(int(actual[i]) - int((*expected)[i])) > 1) {
            if (differing++ == 0) {
                const size_t row = i / kWidth;
                first = std::string(row < kHeight ? "luma" : "chroma") + " row " +
                        std::to_string(row < kHeight ? row : row - kHeight) + " byte " +
                        std::to_string(i % kWidth) + ": " + std::to_string(actual[i]) + " vs " +
                        std::to_string((*expected)[i]);
            }
        }
    }
    EXPECT_EQ(differing, 0u) << "samples more than one code value off; first at " << first;
}

std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name = param.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReferenceFrames, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace orvane
