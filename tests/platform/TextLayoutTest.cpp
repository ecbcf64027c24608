// Fonts, text lines and the drawing context: name resolution, measurement, truncation and y-up
// drawing.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/draw/DrawingContext.h"
#include "platform/draw/Font.h"
#include "platform/draw/PangoPtr.h"
#include "platform/draw/TextLine.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::draw {
namespace {

TEST(FontTest, RequestResolvesToTheFamilyOrItsStandIn) {
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    EXPECT_EQ(font.size(), 30);
    EXPECT_FALSE(font.family().empty());
    // Helvetica Neue where installed, otherwise what fontconfig offers for Helvetica.
    const FcPatternPtr pattern(
        FcNameParse(reinterpret_cast<const FcChar8*>("Helvetica Neue:bold")));
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result;
    const FcPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(match.get(), FC_FAMILY, 0, &family), FcResultMatch);
    if (std::string(reinterpret_cast<char*>(family)) != "Helvetica Neue") {
        EXPECT_NE(font.family(), reinterpret_cast<char*>(family))
            << "took fontconfig's unrelated best match";
    }

    // Metrics in pixels at the size: a line box a little taller than the size.
    EXPECT_GT(font.ascent(), 30 * 0.6);
    EXPECT_GT(font.descent(), 30 * 0.1);
    EXPECT_LT(font.ascent() + font.descent(), 30 * 1.5);
    const Font large = Font::create("Helvetica Neue,Helvetica:bold", 44);
    EXPECT_NEAR(large.ascent() / font.ascent(), 44.0 / 30.0, 0.02);
}

TEST(TextLineTest, OneLineWhateverTheText) {
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    const Color white{1, 1, 1, 1};
    const auto word = TextLine::create("Hello", font, white).typographicBounds();
    const auto words = TextLine::create("Hello Hello", font, white).typographicBounds();
    EXPECT_GT(word.width, 40);
    EXPECT_GT(words.width, 2 * word.width);
    EXPECT_NEAR(word.y, -font.descent(), 1);
    // A line break does not start a second line.
    const auto broken = TextLine::create("Hello\nHello", font, white).typographicBounds();
    EXPECT_NEAR(broken.height, words.height, 1);
    EXPECT_EQ(TextLine::create("", font, white).typographicBounds().width, 0);
}

TEST(TextLineTest, TruncationReplacesTheBeginningWithAnEllipsis) {
    // The beginning of the text is what goes: on the left of a left-to-right line, on the right of
    // a right-to-left one. It becomes one glyph (U+2026) standing for many characters.
    struct Case {
        const char* name;
        std::string text;
        bool ellipsisOnTheLeft;
    };
    const Case cases[] = {
        {"left to right", "one two three four five six seven eight nine ten", true},
        {"right to left",
         "\u05d0\u05d7\u05ea \u05e9\u05ea\u05d9\u05d9\u05dd \u05e9\u05dc\u05d5\u05e9 "
         "\u05d0\u05e8\u05d1\u05e2 \u05d7\u05de\u05e9 \u05e9\u05e9 \u05e9\u05d1\u05e2 "
         "\u05e9\u05de\u05d5\u05e0\u05d4",
         false},
    };
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextLine line = TextLine::create(c.text, font, {1, 1, 1, 1});
        EXPECT_FALSE(line.truncatedAtStart(line.typographicBounds().width + 1).has_value());
        const auto cut = line.truncatedAtStart(150);
        ASSERT_TRUE(cut.has_value());
        EXPECT_LE(cut->typographicBounds().width, 150);

        // Runs in visual order, left to right.
        PangoLayoutLine* layoutLine = pango_layout_get_line_readonly(cut->layout(), 0);
        std::vector<PangoGlyphItem*> runs;
        for (GSList* r = layoutLine->runs; r; r = r->next)
            runs.push_back(static_cast<PangoGlyphItem*>(r->data));
        ASSERT_GE(runs.size(), 2u);
        PangoGlyphItem* outer = c.ellipsisOnTheLeft ? runs.front() : runs.back();
        EXPECT_EQ(outer->item->offset, 0) << "the ellipsis does not stand for the beginning";
        EXPECT_EQ(outer->glyphs->num_glyphs, 1);
        EXPECT_GT(outer->item->length, 5);
        int end = 0;
        for (PangoGlyphItem* run : runs)
            end = std::max(end, run->item->offset + run->item->length);
        EXPECT_EQ(end, int(c.text.size())) << "the end of the text is not shown";
    }
}

TEST(TextLineTest, MalformedTextIsLaidOutWithoutHarm) {
    // Caption text comes from another program: broken UTF-8, NULs, control and combining
    // characters must still give a line that can be measured, cut and drawn.
    const std::string cases[] = {
        std::string("caf\xc3", 4),
        std::string("a\0b", 3),
        "\xff\xfe\xfd",
        "\t\r\n\x1b[31m",
        std::string(200, '\xcc'),
        "e\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301",
    };
    // GLib's messages go through one writer per process; this one counts warnings and errors.
    static std::atomic<int> warnings{0};
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
                if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
                    ++warnings;
                }
                return g_log_writer_default(level, fields, count, data);
            },
            nullptr, nullptr);
    });
    warnings = 0;
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    auto canvas = video::PixelBuffer::create(64, 64, video::kPixelFormat32BGRA);
    for (const std::string& text : cases) {
        const TextLine line = TextLine::create(text, font, {1, 1, 1, 1});
        EXPECT_GE(line.typographicBounds().width, 0);
        (void)line.truncatedAtStart(10);
        auto context =
            DrawingContext::createBitmap(canvas->baseAddress(), 64, 64, int(canvas->bytesPerRow()));
        ASSERT_TRUE(context.has_value());
        context->setTextPosition({0, 20});
        context->drawLine(line);
    }
    EXPECT_EQ(warnings, 0) << "Pango complained about the text it was given";
}

// A long text's end is laid out from a bounded tail, and cut to the bar's width it is the very
// line the whole text gives: same glyphs, same ellipsis, same pixels. The cases are the ways a cut
// could show: the paragraph direction set by the text's beginning, characters without a script of
// their own taking the script before them, and graphemes of several code points.
TEST(TextLineTest, EndOfALongTextLooksAsTheWholeTextCut) {
    struct Case {
        const char* name;
        std::string beginning;
        std::string unit;  // repeated to make the text long
    };
    const Case cases[] = {
        {"left to right", "Start ", "the quick brown fox jumps over the lazy dog "},
        {"right to left", "", "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd \u05d6\u05d4 "},
        {"English after a Hebrew beginning", "\u05e9\u05dc\u05d5\u05dd ", "words in English "},
        {"Arabic", "",
         "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "},
        {"flags", "", "\U0001F1FA\U0001F1F8 USA \U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5 "},
        {"digits after Japanese", "\u65e5\u672c\u8a9e", "0123456789 "},
        {"combining marks", "", "e\u0301\u0323a\u0308 "},
        {"emoji sequences", "", "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44B\U0001F3FD "},
    };
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    const Color white{1, 1, 1, 0.95};
    const double width = 0.82 * 1280;
    auto pixels = [](const TextLine& line) {
        auto canvas = video::PixelBuffer::create(1280, 120, video::kPixelFormat32BGRA);
        auto context = DrawingContext::createBitmap(canvas->baseAddress(), 1280, 120,
                                                    int(canvas->bytesPerRow()));
        context->setTextPosition({100, 40});
        context->drawLine(line);
        context.reset();
        return std::vector<uint8_t>(canvas->baseAddress(),
                                    canvas->baseAddress() + canvas->dataSize());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.beginning;
        while (text.size() < 40000)
            text += c.unit;
        text += c.unit.substr(0, c.unit.size() / 2);  // an end that is no whole unit

        const std::optional<TextLine> whole =
            TextLine::create(text, font, white).truncatedAtStart(width);
        const TextLine end = TextLine::createEnd(text, font, white, width);
        EXPECT_LT(end.text().size(), 16384u) << "laid out more than a bounded tail";
        const std::optional<TextLine> cut = end.truncatedAtStart(width);
        ASSERT_TRUE(whole.has_value());
        ASSERT_TRUE(cut.has_value());
        EXPECT_EQ(cut->typographicBounds().width, whole->typographicBounds().width);
        EXPECT_EQ(cut->typographicBounds().height, whole->typographicBounds().height);
        EXPECT_TRUE(pixels(*cut) == pixels(*whole))
            << "the end does not look like the whole text's";
    }
    // A short text is laid out whole.
    EXPECT_EQ(TextLine::createEnd("Hello", font, white, width).text(), "Hello");
}

// Whatever a caption holds, laying out its end takes a bounded amount of work, counted in glyphs
// laid out (every tail tried and the cut line), and no grapheme laid out is longer than a few
// dozen characters: shaping a letter under n combining marks takes time in n².
TEST(TextLineTest, LayingOutAnyTextIsBounded) {
    // `before`, then `unit` up to `bytes`, then `after`.
    const auto repeated = [](std::string_view unit, size_t bytes, std::string_view before = "",
                             std::string_view after = "") {
        std::string text(before);
        while (text.size() + unit.size() <= bytes)
            text.append(unit);
        text.append(after);
        return text;
    };
    constexpr size_t kMiB = 1u << 20;
    struct Case {
        const char* name;
        std::string text;
        std::string shownEnd;  // what the laid-out line ends with
    };
    const Case cases[] = {
        {"one letter under half a million marks", repeated("\u0301", kMiB - 64, "a"), ""},
        {"marks after words", repeated("\u0301", kMiB - 64, "word "), ""},
        {"bidi overrides and isolates", repeated("\u202e\u2066", 60000, "", "words"), "words"},
        {"emoji families",
         repeated("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 500000), ""},
        {"emoji joined into one grapheme", repeated("\U0001F468\u200D", kMiB - 64), ""},
        {"Hangul leading consonants", repeated("\u1100", kMiB - 64), ""},
        {"zero-width spaces then words", repeated("\u200B", kMiB - 64, "", "end"), "end"},
        {"regional indicators", repeated("\U0001F1FA", kMiB - 64), ""},
        {"ordinary words", repeated("a long transcript ", kMiB - 64, "", "end"), "end"},
    };
    const Font font = Font::create("Helvetica Neue,Helvetica:bold", 30);
    const Color white{1, 1, 1, 0.95};
    const double width = 0.82 * 1280;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = TextLine::glyphsLaidOutSoFar();
        TextLine line = TextLine::createEnd(c.text, font, white, width);
        if (std::optional<TextLine> cut = line.truncatedAtStart(width)) {
            line = std::move(*cut);
        }
        const uint64_t glyphs = TextLine::glyphsLaidOutSoFar() - before;
        EXPECT_LE(glyphs, 30000u) << "laid out " << glyphs << " glyphs";
        EXPECT_TRUE(line.text().ends_with(c.shownEnd));

        const std::string& laidOut = line.text();
        const glong chars = g_utf8_strlen(laidOut.data(), gssize(laidOut.size()));
        std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
        pango_get_log_attrs(laidOut.data(), int(laidOut.size()), -1, pango_language_get_default(),
                            attrs.data(), int(attrs.size()));
        int longest = 0;
        int run = 0;
        for (glong i = 0; i < chars; ++i) {
            run = attrs[size_t(i)].is_cursor_position ? 1 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, 40) << "a grapheme of " << longest << " characters was laid out";
    }
}

TEST(DrawingContextTest, CoordinatesGrowUpwardsFromTheBottomLeft) {
    auto canvas = video::PixelBuffer::create(8, 8, video::kPixelFormat32BGRA);
    auto context =
        DrawingContext::createBitmap(canvas->baseAddress(), 8, 8, int(canvas->bytesPerRow()));
    ASSERT_TRUE(context.has_value());
    context->setFillColor({1, 0, 0, 1});
    context->fillRect({0, 0, 2, 1});
    context.reset();
    const uint8_t* lastRow = canvas->baseAddress() + 7 * canvas->bytesPerRow();
    EXPECT_EQ(lastRow[2], 255);  // red of the bottom-left pixel
    EXPECT_EQ(lastRow[3], 255);
    EXPECT_EQ(canvas->baseAddress()[3], 0);  // the top row is untouched

    EXPECT_FALSE(DrawingContext::createBitmap(nullptr, 8, 8, 32).has_value());
    EXPECT_FALSE(DrawingContext::createBitmap(canvas->baseAddress(), 8, 8, 16).has_value());
}

}  // namespace
}  // namespace orvane::draw
