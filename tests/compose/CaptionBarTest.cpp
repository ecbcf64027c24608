// The caption frame's canvas, drawn by the renderer alone: the dark card, the caption bar's
// geometry, truncation that keeps the newest words, the one-entry line cache, and captions in
// other scripts.

#include <pango/pango.h>

#include <algorithm>
#include <cmath>

#include "ComposeTestSupport.h"

namespace orvane {
namespace {

using namespace composetest;

constexpr double kWidth = 1280;
constexpr double kHeight = 720;

class CaptionBarTest : public ::testing::Test {
  protected:
    // Draws `text` over a white camera picture, where the bar's edges stand out.
    video::PixelBuffer& composeOverWhite(const std::string& text) {
        auto canvas = renderer.bgraScratchBuffer();
        renderer.composeBGRA(*canvas, text, makeSolidFrame(1280, 720, {255, 255, 255}));
        return *canvas;
    }

    video::PixelBuffer& composeOnCard(const std::string& text) {
        auto canvas = renderer.bgraScratchBuffer();
        renderer.composeBGRA(*canvas, text, nullptr);
        return *canvas;
    }

    struct Bar {
        double x, y, width, height;
    };
    // The bar the formulas give for the cached line on a canvas of the given size.
    Bar expectedBar(double width, double height) {
        const CaptionLineRef cache = renderer.captionLine();
        const draw::Font& font = renderer.smallFont();
        const double barWidth = std::min(cache->bounds.width + 56, width - 48);
        return Bar{(width - barWidth) * 0.5, height * 0.045, barWidth,
                   font.ascent() + font.descent() + 32};
    }

    FrameRenderer renderer;
};

// How much of the pixel the dark bar covers over white (0 white, 1 all bar).
double barCoverage(const video::PixelBuffer& canvas, int x, int y) {
    const double barOverWhite = 0.72 * 0.02 * 255 + 0.28 * 255;
    return std::clamp((255.0 - pixelAt(canvas, x, y).r) / (255.0 - barOverWhite), 0.0, 1.0);
}

// Edges of the bar measured by summing coverage from a pixel inside it outwards.
struct MeasuredEdges {
    double left, right, bottom, top;
};
MeasuredEdges measureBar(const video::PixelBuffer& canvas, int rowY, int insideX, int columnX,
                         int insideY) {
    MeasuredEdges edges{double(insideX), double(insideX + 1), double(insideY), double(insideY + 1)};
    for (int x = 0; x < insideX; ++x)
        edges.left -= barCoverage(canvas, x, rowY);
    for (int x = insideX + 1; x < int(canvas.width()); ++x)
        edges.right += barCoverage(canvas, x, rowY);
    for (int y = 0; y < insideY; ++y)
        edges.bottom -= barCoverage(canvas, columnX, y);
    for (int y = insideY + 1; y < int(canvas.height()); ++y)
        edges.top += barCoverage(canvas, columnX, y);
    return edges;
}

TEST_F(CaptionBarTest, CardWithDeviceNameCentredOnTheMiddleBaseline) {
    const video::PixelBuffer& canvas = composeOnCard("");

    // Card colour everywhere but the name: 0.04, 0.04, 0.06 of 255.
    for (auto [x, y] : {std::pair{0, 0}, {1279, 719}, {640, 40}, {20, 360}}) {
        EXPECT_TRUE(near(pixelAt(canvas, x, y), 10, 10, 15, 1)) << x << "," << y;
    }
    // The name's ink: centred, resting on the baseline y = 360, no bar below it.
    int minX = 1280, maxX = -1, minY = 720, maxY = -1;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            if (pixelAt(canvas, x, y).r > 30) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    }
    ASSERT_GE(maxX, 0) << "no device name drawn";
    EXPECT_NEAR((minX + maxX + 1) * 0.5, 640, 3);
    EXPECT_NEAR(minY, 360, 1.5);  // round letters overshoot the baseline by a fraction
    EXPECT_GT(maxY, 380);
    // The name is grey (0.5, 0.5, 0.55) at full coverage.
    int brightest = 0;
    for (int y = minY; y <= maxY; ++y) {
        for (int x = minX; x <= maxX; ++x)
            brightest = std::max(brightest, pixelAt(canvas, x, y).b);
    }
    EXPECT_NEAR(brightest, 140, 3);

    // What the client receives: the same card after BT.601 video-range conversion.
    auto nv12 = makeNV12();
    renderer.render(*nv12, noCaption(), nullptr, 0);
    auto decoded = decodeNV12(*nv12);
    EXPECT_TRUE(near(pixelAt(*decoded, 4, 4), 10, 10, 15, 4));
    EXPECT_TRUE(near(pixelAt(*decoded, 1200, 700), 10, 10, 15, 4));
    EXPECT_NEAR(nv12->baseAddressOfPlane(0)[0], 25, 2);  // luma of the card colour
}

TEST_F(CaptionBarTest, ShortCaptionBarFollowsTheFormulas) {
    const video::PixelBuffer& canvas = composeOverWhite("Hello");
    const Bar bar = expectedBar(kWidth, kHeight);
    const CaptionLineRef cache = renderer.captionLine();
    ASSERT_TRUE(cache);
    EXPECT_GT(cache->bounds.width, 40);
    EXPECT_DOUBLE_EQ(bar.y, 32.4);

    const MeasuredEdges edges =
        measureBar(canvas, int(bar.y + 14), int(bar.x + 20), int(bar.x + 20), int(bar.y + 8));
    EXPECT_NEAR(edges.left, bar.x, 1);
    EXPECT_NEAR(edges.right, bar.x + bar.width, 1);
    EXPECT_NEAR(edges.bottom, 32.4, 1);
    EXPECT_NEAR(edges.top, bar.y + bar.height, 1);

    // The text is white and lies inside the bar, its ink between the bar's insets.
    int inkMinX = 1280, inkMaxX = -1;
    for (int y = int(bar.y + 14); y < int(bar.y + bar.height - 14); ++y) {
        for (int x = int(bar.x + 2); x < int(bar.x + bar.width - 2); ++x) {
            if (pixelAt(canvas, x, y).r > 200) {
                inkMinX = std::min(inkMinX, x), inkMaxX = std::max(inkMaxX, x);
            }
        }
    }
    ASSERT_GE(inkMaxX, 0) << "no caption text drawn";
    EXPECT_GE(inkMinX, bar.x + 28 - 3);
    EXPECT_LE(inkMaxX, bar.x + bar.width - 28 + 3);
}

TEST_F(CaptionBarTest, CameraPictureWithoutCaptionIsTheCameraAlone) {
    const video::PixelBuffer& canvas = composeOverWhite("");
    for (auto [x, y] : {std::pair{640, 50}, {0, 0}, {640, 360}}) {
        EXPECT_TRUE(near(pixelAt(canvas, x, y), 255, 255, 255, 0));
    }
    EXPECT_FALSE(renderer.captionLine());
}

// A long caption loses its beginning behind an ellipsis; its end stays visible, whichever way the
// script runs.
TEST_F(CaptionBarTest, LongCaptionKeepsItsNewestWords) {
    struct Case {
        const char* name;
        std::string filler;
        std::string first, other;  // two beginnings in the caption's own script
    };
    const Case cases[] = {
        {"left to right", "the quick brown fox jumps over the lazy dog ", "FIRST ", "OTHER START "},
        {"right to left",
         "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d4 \u05de\u05e9\u05e4\u05d8 ",
         "\u05d0\u05d7\u05ea ", "\u05e9\u05ea\u05d9\u05d9\u05dd \u05e9\u05dc\u05d5\u05e9 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        for (int i = 0; i < 12; ++i)
            body += c.filler;
        const std::string tail = c.filler;

        auto render = [&](const std::string& text) {
            auto canvas = video::PixelBuffer::create(1280, 720, video::kPixelFormat32BGRA);
            renderer.composeBGRA(*canvas, text, makeSolidFrame(1280, 720, {255, 255, 255}));
            return canvas;
        };
        auto same = [](const video::PixelBuffer& a, const video::PixelBuffer& b) {
            return std::equal(a.baseAddressOfPlane(0), a.baseAddressOfPlane(0) + a.dataSize(),
                              b.baseAddressOfPlane(0));
        };
        const auto original = render(c.first + body + tail);
        const double limit = 0.82 * kWidth;
        const CaptionLineRef cache = renderer.captionLine();
        ASSERT_TRUE(cache);
        EXPECT_LE(cache->bounds.width, limit);
        EXPECT_GT(cache->bounds.width, limit - 60);

        const Bar bar = expectedBar(kWidth, kHeight);
        EXPECT_NEAR(bar.width, cache->bounds.width + 56, 1e-9);
        const MeasuredEdges edges = measureBar(*original, int(bar.y + 14), int(bar.x + 20),
                                               int(bar.x + 20), int(bar.y + 8));
        EXPECT_NEAR(edges.left, bar.x, 1);
        EXPECT_NEAR(edges.right, bar.x + bar.width, 1);

        // Another beginning shows the same frame; another ending does not.
        EXPECT_TRUE(same(*original, *render(c.other + body + tail)));
        EXPECT_FALSE(same(*original, *render(c.first + body + "x" + tail)));
        EXPECT_FALSE(same(*original, *render(c.first + body + tail + "x")));
    }
}

// A growing transcript a megabyte long costs what a short caption costs: only a bounded tail of
// it is laid out, and the bar shows its end behind the ellipsis, as it does for the last few
// kilobytes alone.
TEST_F(CaptionBarTest, MegabyteCaptionIsLaidOutFromItsEnd) {
    std::string text = "BEGINNING ";
    while (text.size() < (1u << 20) - 64)
        text += "a long transcript keeps growing ";
    text += "and this is the end";
    const std::vector<uint8_t> frame = [&] {
        const video::PixelBuffer& canvas = composeOnCard(text);
        return std::vector<uint8_t>(canvas.baseAddressOfPlane(0),
                                    canvas.baseAddressOfPlane(0) + canvas.dataSize());
    }();
    const CaptionLineRef cache = renderer.captionLine();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->text, text);
    EXPECT_LT(cache->line.text().size(), 16384u);
    EXPECT_TRUE(cache->line.text().ends_with("and this is the end"));
    EXPECT_LE(cache->bounds.width, 0.82 * kWidth);
    EXPECT_GT(cache->bounds.width, 0.82 * kWidth - 60);

    const video::PixelBuffer& endOnly = composeOnCard(text.substr(text.size() - 5000));
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), endOnly.baseAddressOfPlane(0)));
}

TEST_F(CaptionBarTest, EllipsisStandsAtTheLeftOfATruncatedLine) {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "Words and more words ";
    text += "END";
    const video::PixelBuffer& canvas = composeOnCard(text);
    const Bar bar = expectedBar(kWidth, kHeight);
    const double baseline = bar.y + 16 + renderer.smallFont().descent();

    // The first ink from the left is three dots sitting on the baseline: nothing tall.
    auto columnInk = [&](int x) {
        int top = -1;
        for (int y = int(bar.y); y < int(bar.y + bar.height); ++y) {
            if (pixelAt(canvas, x, y).r > 120)
                top = y;
        }
        return top;
    };
    int first = -1;
    for (int x = int(bar.x); x < int(bar.x + bar.width) && first < 0; ++x) {
        if (columnInk(x) >= 0)
            first = x;
    }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(first, bar.x + 28, 4);
    int highest = 0;
    for (int x = first; x < first + 20; ++x)
        highest = std::max(highest, columnInk(x));
    EXPECT_LT(highest, baseline + 8) << "the first glyph is taller than a dot";
}

TEST_F(CaptionBarTest, BarIsClampedToTheWidthLessTheMargins) {
    // On a 200-pixel canvas a truncated line is 164 wide, the bar at most 152.
    auto canvas = makeSolidFrame(200, 100, {255, 255, 255});
    auto context = draw::DrawingContext::createBitmap(canvas->baseAddress(), 200, 100,
                                                      int(canvas->bytesPerRow()));
    ASSERT_TRUE(context.has_value());
    renderer.drawCaptionBar("A caption much too long for so small a picture", *context, 200, 100);
    context.reset();

    const Bar bar = expectedBar(200, 100);
    EXPECT_DOUBLE_EQ(bar.width, 152);
    const MeasuredEdges edges = measureBar(*canvas, int(bar.y + 14), 30, 100, int(bar.y + 8));
    EXPECT_NEAR(edges.left, 24, 1);
    EXPECT_NEAR(edges.right, 176, 1);
    EXPECT_NEAR(edges.bottom, 4.5, 1);
}

TEST_F(CaptionBarTest, SameCaptionIsTypesetOnce) {
    auto canvas = renderer.bgraScratchBuffer();
    auto lineFor = [&](const std::string& text) {
        renderer.composeBGRA(*canvas, text, nullptr);
        return renderer.captionLine()->line;
    };
    const draw::TextLine first = lineFor("Caf\u00e9 au lait");
    EXPECT_TRUE(lineFor("Caf\u00e9 au lait").isSameLine(first));
    // The same text composed differently (e + combining acute) is the same caption.
    EXPECT_TRUE(lineFor("Cafe\u0301 au lait").isSameLine(first));
    // One entry: a change rebuilds, and going back rebuilds again.
    const draw::TextLine other = lineFor("Something else");
    EXPECT_FALSE(other.isSameLine(first));
    EXPECT_FALSE(lineFor("Caf\u00e9 au lait").isSameLine(first));
    // An empty caption draws no bar and leaves the entry alone.
    const draw::TextLine kept = renderer.captionLine()->line;
    renderer.composeBGRA(*canvas, "", nullptr);
    EXPECT_TRUE(renderer.captionLine()->line.isSameLine(kept));
}

TEST_F(CaptionBarTest, DeviceNameIsLaidOutOnce) {
    auto canvas = renderer.bgraScratchBuffer();
    renderer.composeBGRA(*canvas, "", nullptr);
    ASSERT_TRUE(renderer.centeredLineCache().has_value());
    const draw::TextLine first = *renderer.centeredLineCache();
    EXPECT_EQ(first.text(), "Orvane Camera");
    renderer.composeBGRA(*canvas, "With a caption", nullptr);
    EXPECT_TRUE(renderer.centeredLineCache()->isSameLine(first));
}

TEST_F(CaptionBarTest, OtherScriptsComeOutAsGlyphs) {
    const std::pair<const char*, const char*> cases[] = {
        {"Chinese", "\u4f60\u597d\uff0c\u4e16\u754c"},
        {"Japanese", "\u3053\u3093\u306b\u3061\u306f\u4e16\u754c"},
        {"Korean", "\uc548\ub155\ud558\uc138\uc694"},
        {"Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"},
        {"Hebrew", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
        {"emoji", "Hello \U0001F44B\U0001F30D"},
    };
    auto canvas = renderer.bgraScratchBuffer();
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        renderer.composeBGRA(*canvas, text, nullptr);
        const CaptionLineRef cache = renderer.captionLine();
        ASSERT_TRUE(cache);
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(cache->line.layout()), 0);
        EXPECT_GT(cache->bounds.width, 30);
    }
}

}  // namespace
}  // namespace orvane
