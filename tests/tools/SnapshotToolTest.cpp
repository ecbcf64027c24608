// orvane-snapshot renders the camera's current state to a PNG through the real renderer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/draw/CairoPtr.h"
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using draw::CairoPtr;
using draw::CairoSurfacePtr;

struct Rgb {
    int r, g, b;
};

// The tool's exit status, or -1 when it did not end within a minute.
int runSnapshot(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ORVANE_SNAPSHOT_BINARY);
    return testing::runCommand(arguments, std::chrono::seconds(60)).exitStatus.value_or(-1);
}

class SnapshotToolTest : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return (runtime.runtimeDir() / name).string(); }

    // Call this before runSnapshot. The temporary stream closes at the end of its statement, so
    // the file is written out before the tool starts.
    void publishCaption(const std::string& json) {
        const auto folder = runtime.sharedFolder();
        std::ofstream(folder / "camera-overlay-caption.json") << json;
    }

    void writeWhitePicture(const std::string& file) {
        const CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1280, 720));
        const CairoPtr cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_EQ(cairo_surface_write_to_png(surface.get(), file.c_str()), CAIRO_STATUS_SUCCESS);
    }

    // Loads the snapshot; rows counted from the top, as in the file.
    void load(const std::string& file) {
        // Replaces the image of an earlier load. The size checks below guard pixel(), which does
        // no range check of its own.
        image.reset(cairo_image_surface_create_from_png(file.c_str()));
        ASSERT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(image.get()), 1280);
        ASSERT_EQ(cairo_image_surface_get_height(image.get()), 720);
    }
    Rgb pixel(int x, int rowFromTop) const {
        const unsigned char* data = cairo_image_surface_get_data(image.get());
        const int stride = cairo_image_surface_get_stride(image.get());
        // Rows are stride bytes apart and pixels 4 bytes: pixel(10, 10) starts at 10 * stride +
        // 40. Cairo keeps a pixel as a 32-bit number in the machine's byte order, so on a
        // little-endian machine the bytes run blue, green, red.
        const unsigned char* p = data + rowFromTop * stride + x * 4;
        return {p[2], p[1], p[0]};
    }

    // Made anew for each test, so no caption or picture is left over from another one.
    testing::ScopedEnvironment runtime;
    CairoSurfacePtr image;
};

void expectNear(Rgb actual, Rgb expected, int tolerance, const char* where) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
}

TEST_F(SnapshotToolTest, WithoutCameraOrCaptionItShowsTheCard) {
    ASSERT_EQ(runSnapshot({path("card.png")}), 0);
    load(path("card.png"));
    // Card background (0.04, 0.04, 0.06) after the NV12 round trip.
    expectNear(pixel(10, 10), {10, 10, 15}, 4, "corner");
    expectNear(pixel(640, 700), {10, 10, 15}, 4, "no bar at the bottom");
    // The device name (0.5, 0.5, 0.55) stands in the middle, its baseline at row 360.
    int brightest = 0;
    // Searches the 40 rows just above the baseline for the greenest pixel. The name's green is 0.5
    // * 255, about 127, and the card's about 10, so a value over 100 means text was drawn, with
    // room for softened edges.
    for (int row = 320; row < 360; ++row) {
        for (int x = 400; x < 880; ++x) {
            brightest = std::max(brightest, pixel(x, row).g);
        }
    }
    EXPECT_GT(brightest, 100);
}

TEST_F(SnapshotToolTest, APictureWithACaptionShowsTheBarOverThePicture) {
    publishCaption(R"({"active":true,"text":"Hello","isPartial":false})");
    writeWhitePicture(path("white.png"));
    ASSERT_EQ(runSnapshot({path("frame.png"), "--picture", path("white.png")}), 0);
    load(path("frame.png"));
    expectNear(pixel(640, 100), {255, 255, 255}, 4, "picture above the bar");
    // Inside the bar's bottom inset: bar colour (0.02, 0.02, 0.04) at alpha 0.72 over white.
    expectNear(pixel(640, 680), {75, 75, 79}, 6, "bar");
    expectNear(pixel(640, 715), {255, 255, 255}, 4, "below the bar");
}

TEST_F(SnapshotToolTest, RefusesBadArgumentsAndUnreadablePictures) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Status 2 stands for arguments the tool cannot accept, 1 for well-formed ones whose file
    // cannot be read or written. A run that does not end yields -1 and so matches neither.
    const Case cases[] = {
        {{}, 2},
        {{"--bogus", path("x.png")}, 2},
        {{path("a.png"), path("b.png")}, 2},
        {{path("x.png"), "--picture", path("missing.png")}, 1},
        {{path("no-such-folder/x.png")}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runSnapshot(c.arguments), c.status) << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace orvane
