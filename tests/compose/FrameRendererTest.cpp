// Choosing and composing each frame: the choice between overlay and caption frames, fitting the
// camera picture, its freshness, the overlay's placement, and the picture after a restart.

#include <atomic>
#include <thread>

#include "ComposeTestSupport.h"
#include "platform/draw/CairoPtr.h"

namespace orvane {
namespace {

using namespace composetest;

// An opaque red PNG of the given size.
void writeRedPng(const std::filesystem::path& path, int width, int height) {
    const draw::CairoSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    const draw::CairoPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 0, 0);
    cairo_paint(cr.get());
    ASSERT_EQ(cairo_surface_write_to_png(surface.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
}

std::string captionJson(bool active, const std::string& text, const std::string& utteranceId) {
    return std::string("{\"active\":") + (active ? "true" : "false") + ",\"text\":\"" + text +
           "\",\"isPartial\":false,\"utteranceId\":\"" + utteranceId + "\"}";
}

// A caption is typeset by the caption store when it changes; frames only draw the finished line,
// whatever the caption holds: laying out costs no glyph on the frame path, and a caption of one
// letter under half a million combining marks is shown like any other.
TEST(FrameRendererTest, FramesDrawTheLineTheStoreLaidOut) {
    std::string marks = "a";
    while (marks.size() < 1000000)
        marks += "\u0301";
    std::string words;
    while (words.size() < 1000000)
        words += "a long transcript ";
    const std::pair<const char*, std::string> cases[] = {
        {"short caption", "Hello"},
        {"a letter under half a million marks", marks},
        {"a megabyte of words", words},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        CaptionFolder folder;
        auto source = makeSource();
        folder.writeCaption(captionJson(true, text, "u1"));
        Access(*source).captions().reload();
        const CaptionLineRef line = Access(*source).captions().snapshot().line;
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text, text);

        auto nv12 = makeNV12();
        const uint64_t before = draw::TextLine::glyphsLaidOutSoFar();
        for (int frame = 0; frame < 3; ++frame) {
            nv12->setContent(nullptr);  // drawn anew each time
            Access(*source).render(*nv12);
        }
        EXPECT_EQ(draw::TextLine::glyphsLaidOutSoFar(), before) << "a frame laid text out";
        EXPECT_EQ(Access(*source).renderer().captionLine(), line);
        const auto decoded = decodeNV12(*nv12);
        EXPECT_FALSE(near(pixelAt(*decoded, 640, 40), 10, 10, 15, 1)) << "no bar";
    }
}

// The main thread lays captions out while the timer queue draws frames with the lines it laid
// out before: every frame is whole, and the last caption is the one shown. Built to be run under
// ThreadSanitizer too.
TEST(FrameRendererTest, FramesAreDrawnWhileCaptionsAreLaidOut) {
    CaptionFolder folder;
    auto source = makeSource();
    std::atomic<bool> done{false};
    std::atomic<int> drawn{0};
    std::thread frames([&] {
        auto nv12 = makeNV12();
        while (!done.load()) {
            Access(*source).timerQueue().sync([&] { Access(*source).render(*nv12); });
            ++drawn;
        }
    });
    for (int i = 0; i < 60; ++i) {
        std::string text = "caption number ";
        text.append(std::to_string(i));
        std::string utterance = "u";
        utterance.append(std::to_string(i / 4));
        folder.writeCaption(captionJson(true, text, utterance));
        Access(*source).captions().reload();
    }
    while (drawn.load() < 3) {
        std::this_thread::yield();
    }
    done = true;
    frames.join();
    auto nv12 = makeNV12();
    Access(*source).timerQueue().sync([&] { Access(*source).render(*nv12); });
    const CaptionLineRef shown = Access(*source).renderer().captionLine();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text, "caption number 59");
}

TEST(FrameRendererTest, FrameChoiceFollowsCaptionState) {
    enum class Frame { Overlay, CaptionWithoutBar, CaptionShowing };
    struct Case {
        const char* name;
        std::optional<std::string> earlierCaption;  // loaded first, to leave a previous line
        std::optional<std::string> caption;         // the file at the frame
        bool image;
        Frame frame;
        std::string shown;
    };
    const Case cases[] = {
        {"no caption file", std::nullopt, std::nullopt, false, Frame::CaptionWithoutBar, ""},
        {"inactive with image", std::nullopt, captionJson(false, "Hello", "u1"), true,
         Frame::CaptionWithoutBar, ""},
        {"inactive without image", std::nullopt, captionJson(false, "Hello", "u1"), false,
         Frame::CaptionWithoutBar, ""},
        {"active with image", std::nullopt, captionJson(true, "Hello", "u1"), true, Frame::Overlay,
         ""},
        {"active with text", std::nullopt, captionJson(true, "Hello", "u1"), false,
         Frame::CaptionShowing, "Hello"},
        {"active, empty text, previous line", captionJson(true, "Before", "u1"),
         captionJson(true, "", "u2"), false, Frame::CaptionShowing, "Before"},
        {"active, empty text, no previous line", std::nullopt, captionJson(true, "", "u1"), false,
         Frame::CaptionWithoutBar, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptionFolder folder;
        auto source = makeSource();
        auto& store = Access(*source).captions();
        if (c.earlierCaption) {
            folder.writeCaption(*c.earlierCaption);
            store.reload();
        }
        if (c.caption) {
            folder.writeCaption(*c.caption);
        }
        if (c.image) {
            writeRedPng(folder.imagePath(), 1000, 200);
        }
        store.reload();

        auto nv12 = makeNV12();
        Access(*source).render(*nv12);
        const auto decoded = decodeNV12(*nv12);
        const video::PixelBufferRef scratch = Access(*source).renderer().scratch();
        const CaptionLineRef cache = Access(*source).renderer().captionLine();
        // Inside where the overlay image would lie, above where the bar would lie.
        const Rgba overlayArea = pixelAt(*decoded, 300, 150);
        switch (c.frame) {
            case Frame::Overlay:
                EXPECT_FALSE(scratch) << "an overlay frame made the scratch canvas";
                EXPECT_TRUE(near(overlayArea, 255, 0, 0, 12));
                EXPECT_TRUE(near(pixelAt(*decoded, 640, 360), 10, 10, 15, 4))
                    << "no dark background";
                EXPECT_FALSE(cache);
                break;
            case Frame::CaptionWithoutBar:
                EXPECT_FALSE(cache);
                EXPECT_TRUE(near(pixelAt(*decoded, 640, 50), 10, 10, 15, 1));
                EXPECT_TRUE(near(overlayArea, 10, 10, 15, 4));
                break;
            case Frame::CaptionShowing:
                ASSERT_TRUE(cache);
                EXPECT_EQ(cache->text, c.shown);
                EXPECT_FALSE(near(pixelAt(*decoded, 640, 40), 10, 10, 15, 1)) << "no bar";
                EXPECT_TRUE(near(overlayArea, 10, 10, 15, 4));
                break;
        }
    }
}

TEST(FrameRendererTest, CameraPictureFillsTheFrameKeepingItsShape) {
    // Source rows are marked so that the rows cut off, and the first rows kept, are visible.
    struct Case {
        size_t width, height;
        geometry::Rect extent;
        int markedRows;  // rows at the top (red) and bottom (blue) of the source
        int keptBorder;  // canvas rows at each edge showing the row after the cut (yellow)
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1280, 720}, 3, 0},
        {640, 480, {0, -120, 1280, 960}, 60, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        CaptionFolder folder;
        auto source = makeSource();
        const int marked = c.markedRows;
        const int h = int(c.height);
        auto frame =
            makeFrame(c.width, c.height, [&](size_t, size_t row) -> std::array<uint8_t, 3> {
                const int r = int(row);
                if (r < marked)
                    return {0, 0, 255};  // red
                if (r >= h - marked)
                    return {255, 0, 0};  // blue
                if (r < marked + 2 || r >= h - marked - 2)
                    return {0, 255, 255};  // yellow
                return {0, 255, 0};        // green
            });
        Access(*source).storeFreshFrame(frame);

        FrameRenderer& renderer = Access(*source).renderer();
        const auto picture = renderer.fittedWebcamImage(Access(*source).currentWebcamFrame());
        ASSERT_TRUE(picture.has_value());
        const geometry::Rect extent = picture->extent();
        EXPECT_DOUBLE_EQ(extent.x, c.extent.x);
        EXPECT_DOUBLE_EQ(extent.y, c.extent.y);
        EXPECT_DOUBLE_EQ(extent.width, c.extent.width);
        EXPECT_DOUBLE_EQ(extent.height, c.extent.height);

        // The composition on the canvas, exact, then what the frame delivers.
        const video::PixelBufferRef canvasRef = renderer.bgraScratchBuffer();
        const video::PixelBuffer& canvas = *canvasRef;
        renderer.composeBGRA(*canvasRef, "", Access(*source).currentWebcamFrame());
        auto nv12 = makeNV12();
        Access(*source).render(*nv12);
        if (c.keptBorder == 0) {
            // Exact fit: the marked rows are the canvas's own top and bottom rows.
            EXPECT_TRUE(near(pixelAt(canvas, 640, 719), 255, 0, 0, 0));
            EXPECT_TRUE(near(pixelAt(canvas, 640, 0), 0, 0, 255, 0));
        } else {
            // 120 rows cut at each end: the rows after the cut show, the marked rows do not.
            for (int row = 1; row <= c.keptBorder; ++row) {
                EXPECT_TRUE(near(pixelAt(canvas, 640, 719 - row), 255, 255, 0, 1)) << row;
                EXPECT_TRUE(near(pixelAt(canvas, 640, row), 255, 255, 0, 1)) << row;
            }
            EXPECT_LT(pixelAt(canvas, 640, 719).r - pixelAt(canvas, 640, 719).g, 80);
            EXPECT_LT(pixelAt(canvas, 640, 0).b, 80);
        }
        EXPECT_TRUE(near(pixelAt(canvas, 0, 360), 0, 255, 0, 0));
        EXPECT_TRUE(near(pixelAt(canvas, 1279, 360), 0, 255, 0, 0));
        EXPECT_TRUE(near(pixelAt(*decodeNV12(*nv12), 640, 360), 0, 255, 0, 6));
    }
}

TEST(FrameRendererTest, CameraFrameIsShownOnlyWhileYoungerThanHalfASecond) {
    const std::pair<double, bool> cases[] = {{0.0, true}, {0.49, true}, {0.5, false}, {3.0, false}};
    for (const auto& [age, shown] : cases) {
        SCOPED_TRACE(age);
        CaptionFolder folder;
        StillClock clock;
        auto source = makeSource(clock);
        EXPECT_FALSE(Access(*source).currentWebcamFrame());
        Access(*source).storeFrame(makeSolidFrame(1280, 720, {255, 255, 255}), clock.now());
        clock.advance(age);
        EXPECT_EQ(bool(Access(*source).currentWebcamFrame()), shown);
        auto nv12 = makeNV12();
        Access(*source).render(*nv12);
        const Rgba middle = pixelAt(*decodeNV12(*nv12), 100, 100);
        EXPECT_EQ(middle.r > 128, shown);
    }
}

TEST(FrameRendererTest, OverlayImageIsPlacedAtItsFixedSpot) {
    FrameRenderer renderer;
    auto red = makeSolidFrame(1000, 200, {0, 0, 255});
    std::vector<uint8_t> pixels(red->baseAddress(), red->baseAddress() + red->dataSize());
    auto bitmap = image::BitmapImage::create(1000, 200, red->bytesPerRow(), std::move(pixels));

    const geometry::Rect placed = renderer.compositeOverlay(bitmap, image::Image()).extent();
    EXPECT_NEAR(placed.x, 243.2, 1e-9);
    EXPECT_NEAR(placed.y, 32.4, 1e-9);
    EXPECT_NEAR(placed.width, 793.6, 1e-9);
    EXPECT_NEAR(placed.height, 158.72, 1e-9);

    // Over the dark background, measured by how much red each edge pixel gets.
    const image::Image base = image::Image::fromColor({0, 0, 0, 1}).cropped({0, 0, 1280, 720});
    auto canvas = video::PixelBuffer::create(1280, 720, video::kPixelFormat32BGRA);
    ASSERT_TRUE(renderer.imageContext().render(renderer.compositeOverlay(bitmap, base), *canvas,
                                               {0, 0, 1280, 720}));
    auto coverage = [&](int x, int y) { return pixelAt(*canvas, x, y).r / 255.0; };
    double left = 640, right = 641, bottom = 100, top = 101;
    for (int x = 0; x < 640; ++x)
        left -= coverage(x, 100);
    for (int x = 641; x < 1280; ++x)
        right += coverage(x, 100);
    for (int y = 0; y < 100; ++y)
        bottom -= coverage(640, y);
    for (int y = 101; y < 720; ++y)
        top += coverage(640, y);
    EXPECT_NEAR(left, 243.2, 0.25);
    EXPECT_NEAR(right, 243.2 + 793.6, 0.25);
    EXPECT_NEAR(bottom, 32.4, 0.25);
    EXPECT_NEAR(top, 32.4 + 158.72, 0.25);
}

// Warming up pays for what the first frame would: the first card frame lays no text out, and
// goes straight into the output without the scratch canvas.
TEST(FrameRendererTest, WarmUpLeavesTheFirstCardFrameNothingToLayOut) {
    FrameRenderer renderer;
    renderer.warmUp();
    auto nv12 = makeNV12();
    const uint64_t before = draw::TextLine::glyphsLaidOutSoFar();
    renderer.render(*nv12, noCaption(), nullptr, 0);
    EXPECT_EQ(draw::TextLine::glyphsLaidOutSoFar(), before) << "the first frame laid text out";
    EXPECT_FALSE(renderer.scratch()) << "a card frame made the scratch canvas";
    EXPECT_TRUE(near(pixelAt(*decodeNV12(*nv12), 100, 100), 10, 10, 15, 4)) << "no card";
}

TEST(FrameRendererTest, AfterStopAndRestartTheCardShowsUntilANewFrame) {
    CaptionFolder folder;
    auto source = makeSource();
    auto nv12 = makeNV12();
    auto middle = [&] {
        source->renderSnapshot(*nv12, nullptr);
        return pixelAt(*decodeNV12(*nv12), 100, 100);
    };
    auto camera = [&] {
        Access(*source).storeFreshFrame(makeSolidFrame(1280, 720, {255, 255, 255}));
    };

    source->startStreaming();
    camera();
    EXPECT_TRUE(near(middle(), 255, 255, 255, 4));
    source->stopStreaming();
    Access(*source).drainCaptureQueue();
    source->startStreaming();
    Access(*source).drainCaptureQueue();
    EXPECT_TRUE(near(middle(), 10, 10, 15, 4)) << "the frame from before the stop is still shown";
    camera();
    EXPECT_TRUE(near(middle(), 255, 255, 255, 4));
    source->stopStreaming();
    Access(*source).drainCaptureQueue();
}

}  // namespace
}  // namespace orvane
