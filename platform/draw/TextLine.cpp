#include "platform/draw/TextLine.h"

#include <pango/pangocairo.h>

#include <atomic>
#include <vector>

#include "platform/draw/TextSystem.h"
#include "platform/util/GLibPtr.h"

namespace orvane::draw {

namespace {

// A tail starts this long and grows by this factor until it is wide enough. A caption bar is
// about a thousand pixels wide: half a kilobyte covers it twice in most scripts, and scripts
// with many bytes to a grapheme take one step more.
constexpr size_t kFirstTailBytes = 512;
constexpr size_t kTailGrowth = 4;
// Wide enough: the cut removes at least `width` from the tail's beginning, so what shaping and
// bidi ordering do differently next to the cut never reaches the part that shows.
constexpr double kTailWidthFactor = 2;
// Characters before a cut that grapheme breaking needs to see, and how far past it to look for a
// boundary at first.
constexpr int kBoundaryContextChars = 32;
constexpr size_t kBoundaryReachBytes = 256;
// Laying out costs time in proportion to what is laid out, and more within a grapheme: shaping a
// base with n combining marks takes time in n², so one grapheme of a megabyte of marks would take
// minutes. So whatever the text, no more than this is laid out: a tail of at most
// kMaxTailBytes, graphemes of at most kMaxClusterChars characters (the rest of a longer one is
// cut; no script needs as many, nor does an emoji sequence), and no search for a grapheme
// boundary or a character's script reaches further than kMaxReachBytes: a boundary that far
// away is inside an overlong grapheme, which is cut there.
constexpr size_t kMaxTailBytes = 8 * 1024;
constexpr int kMaxClusterChars = 32;
constexpr size_t kMaxReachBytes = 4096;

std::atomic<uint64_t> glyphsLaidOut{0};

bool isRegionalIndicator(gunichar c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Digits, spaces, punctuation and marks have no script of their own; Pango gives them the script
// of the characters before them, which chooses their font.
bool takesNeighbourScript(gunichar c) {
    const GUnicodeScript script = g_unichar_get_script(c);
    return script == G_UNICODE_SCRIPT_COMMON || script == G_UNICODE_SCRIPT_INHERITED ||
           script == G_UNICODE_SCRIPT_UNKNOWN;
}

size_t offsetOf(std::string_view text, const char* at) {
    return size_t(at - text.data());
}

// The first grapheme boundary at or after `offset`, a character boundary of valid UTF-8;
// text.size() when the graphemes from there run to the end; `offset` itself when the grapheme
// there runs on for more than kMaxReachBytes.
size_t graphemeBoundaryAtOrAfter(std::string_view text, size_t offset) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* windowStart = begin + offset;
    for (int i = 0; i < kBoundaryContextChars && windowStart > begin; ++i) {
        windowStart = g_utf8_prev_char(windowStart);
    }
    // The window reaches a little past `offset`, further only while no boundary shows in it: its
    // end counts as a boundary only where the text ends too.
    size_t boundary = text.size();
    for (size_t reach = kBoundaryReachBytes; boundary == text.size(); reach *= 2) {
        if (reach > kMaxReachBytes) {
            return offset;  // inside an overlong grapheme: cut it here
        }
        const char* windowEnd = offset + reach < text.size() ? begin + offset + reach : end;
        while (windowEnd < end && (static_cast<unsigned char>(*windowEnd) & 0xC0) == 0x80) {
            ++windowEnd;
        }
        const glong chars = g_utf8_strlen(windowStart, windowEnd - windowStart);
        std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
        {
            util::MutexLocker guard(TextSystem::shared().lock());
            pango_get_log_attrs(windowStart, int(windowEnd - windowStart), -1,
                                pango_language_get_default(), attrs.data(), int(attrs.size()));
        }
        const char* at = windowStart;
        for (glong i = 0; i < chars; ++i, at = g_utf8_next_char(at)) {
            if (offsetOf(text, at) >= offset && attrs[size_t(i)].is_cursor_position) {
                boundary = offsetOf(text, at);
                break;
            }
        }
        if (windowEnd == end) {
            break;
        }
    }
    // Flags are pairs of regional indicators, paired from the start of their run, which may lie
    // before the window: count them all, and move off the middle of a flag.
    if (boundary > 0 && boundary < text.size() &&
        isRegionalIndicator(g_utf8_get_char(begin + boundary))) {
        size_t before = 0;
        const char* const reachStart =
            boundary > kMaxReachBytes ? begin + boundary - kMaxReachBytes : begin;
        for (const char* p = begin + boundary; p > reachStart;) {
            p = g_utf8_prev_char(p);
            if (!isRegionalIndicator(g_utf8_get_char(p))) {
                break;
            }
            ++before;
        }
        if (before % 2 == 1) {
            boundary = offsetOf(text, g_utf8_next_char(begin + boundary));
        }
    }
    return boundary;
}

// Where the text's first visible grapheme ends, zero-width characters before it included. The
// cut begins at that grapheme, and it chooses the ellipsis: a wide (East Asian) one asks for the
// midline ellipsis. Zero-width characters before it are never cut and still count in the line.
size_t headEnd(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + std::min(text.size(), kMaxReachBytes);
    while (p < end && g_unichar_iszerowidth(g_utf8_get_char(p))) {
        p = g_utf8_next_char(p);
    }
    if (p < end) {
        p = g_utf8_next_char(p);
    }
    return graphemeBoundaryAtOrAfter(text, offsetOf(text, p));
}

// text[from, end), a tail of the text beyond its head, with what it needs of the text before it
// to lay out as it does there: the head itself, a mark of the whole text's paragraph direction
// (from its first strong character) in case the head has none, and the last character with a
// script of its own when `from` falls among characters without one. All but the zero-width
// start of the head lie in the part that the cut removes.
std::string tailInContext(std::string_view text, size_t head, size_t from) {
    std::string tail(text.substr(0, head));
    PangoDirection direction;
    {
        util::MutexLocker guard(TextSystem::shared().lock());
        // Deprecated, yet the very rule a layout with automatic direction applies to its text.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        direction = pango_find_base_dir(text.data(), int(text.size()));
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (direction == PANGO_DIRECTION_LTR) {
        tail += "\u200E";
    } else if (direction == PANGO_DIRECTION_RTL) {
        tail += "\u200F";
    }
    if (takesNeighbourScript(g_utf8_get_char(text.data() + from))) {
        const char* const reachStart =
            text.data() + std::max(head, from - std::min(from, kMaxReachBytes));
        for (const char* p = text.data() + from; p > reachStart;) {
            p = g_utf8_prev_char(p);
            if (!takesNeighbourScript(g_utf8_get_char(p))) {
                tail.append(p, size_t(g_utf8_next_char(p) - p));
                break;
            }
        }
    }
    tail.append(text.substr(from));
    return tail;
}

// `text` (valid UTF-8) with every grapheme longer than kMaxClusterChars characters cut to that
// many; none when no grapheme is that long. The caller holds the text system's lock.
std::optional<std::string> withOverlongGraphemesCut(std::string_view text) {
    const glong chars = g_utf8_strlen(text.data(), gssize(text.size()));
    if (chars <= kMaxClusterChars) {
        return std::nullopt;
    }
    std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
    pango_get_log_attrs(text.data(), int(text.size()), -1, pango_language_get_default(),
                        attrs.data(), int(attrs.size()));
    std::string kept;
    bool cut = false;
    int charsInGrapheme = 0;
    const char* p = text.data();
    for (glong i = 0; i < chars; ++i) {
        const char* next = g_utf8_next_char(p);
        if (attrs[size_t(i)].is_cursor_position) {
            charsInGrapheme = 0;
        }
        if (charsInGrapheme < kMaxClusterChars) {
            kept.append(p, size_t(next - p));
        } else {
            cut = true;
        }
        ++charsInGrapheme;
        p = next;
    }
    if (!cut) {
        return std::nullopt;
    }
    return kept;
}

}  // namespace

uint64_t TextLine::glyphsLaidOutSoFar() {
    return glyphsLaidOut.load();
}

void TextLine::LayoutRelease::operator()(PangoLayout* layout) const {
    util::MutexLocker guard(TextSystem::shared().lock());
    g_object_unref(layout);
}

TextLine TextLine::create(std::string_view text, const Font& font, const Color& color) {
    return make(text, font, color, -1);
}

TextLine TextLine::createEnd(std::string_view text, const Font& font, const Color& color,
                             double width) {
    if (text.size() <= kFirstTailBytes) {
        return create(text, font, color);
    }
    // The cut and its context are found in valid UTF-8, as laying out sees the text.
    std::string repaired;
    std::string_view whole = text;
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
        repaired = util::GCharPtr(g_utf8_make_valid(text.data(), gssize(text.size()))).get();
        whole = repaired;
    }
    const size_t head = headEnd(whole);
    for (size_t tailBytes = kFirstTailBytes; tailBytes < whole.size();
         tailBytes = std::min(tailBytes * kTailGrowth, kMaxTailBytes)) {
        size_t from = whole.size() - tailBytes;
        while (from > 0 && (static_cast<unsigned char>(whole[from]) & 0xC0) == 0x80) {
            --from;
        }
        from = graphemeBoundaryAtOrAfter(whole, from);
        if (from <= head || from == whole.size()) {
            break;
        }
        TextLine tail = create(tailInContext(whole, head, from), font, color);
        if (tail.typographicBounds().width > kTailWidthFactor * width ||
            tailBytes == kMaxTailBytes) {
            // Wide enough; or as much as is ever laid out, which only text of mostly invisible
            // characters fills without being wide enough.
            return tail;
        }
    }
    if (whole.size() > kMaxTailBytes) {
        // Only a head larger than the tail ends the loop early: lay out the tail alone.
        size_t from = whole.size() - kMaxTailBytes;
        while (from > 0 && (static_cast<unsigned char>(whole[from]) & 0xC0) == 0x80) {
            --from;
        }
        return create(whole.substr(from), font, color);
    }
    return create(whole, font, color);
}

std::optional<TextLine> TextLine::truncatedAtStart(double width) const {
    TextLine truncated = make(_data->text, _data->font, _data->color, width);
    bool cut = false;
    {
        util::MutexLocker guard(TextSystem::shared().lock());
        cut = pango_layout_is_ellipsized(truncated._data->layout.get());
    }
    // Released outside the lock: dropping a line takes the lock itself.
    if (!cut) {
        return std::nullopt;
    }
    return truncated;
}

TextLine TextLine::make(std::string_view text, const Font& font, const Color& color,
                        double truncateToWidth) {
    auto data = std::make_shared<Data>(std::string(text), font, color);

    TextSystem& system = TextSystem::shared();
    util::MutexLocker guard(system.lock());
    data->layout.reset(pango_layout_new(system.context()));
    PangoLayout* layout = data->layout.get();
    // One line whatever the text holds: line breaks show as glyphs instead of starting new lines.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, font.description());
    // Pango takes only valid UTF-8 without NULs; anything else shows as U+FFFD.
    util::GCharPtr repaired;
    std::string_view valid = data->text;
    if (!g_utf8_validate(data->text.data(), gssize(data->text.size()), nullptr)) {
        repaired.reset(g_utf8_make_valid(data->text.data(), gssize(data->text.size())));
        valid = repaired.get();
    }
    if (std::optional<std::string> cut = withOverlongGraphemesCut(valid)) {
        data->text = std::move(*cut);
        valid = data->text;
    }
    pango_layout_set_text(layout, valid.data(), int(valid.size()));
    if (truncateToWidth >= 0) {
        pango_layout_set_width(layout, int(truncateToWidth * PANGO_SCALE));
        // Pango ellipsizes in logical order: the beginning of the text goes, on the left of a
        // left-to-right line and on the right of a right-to-left one.
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
    }

    PangoLayoutLine* const line = pango_layout_get_line_readonly(layout, 0);
    for (GSList* run = line ? line->runs : nullptr; run; run = run->next) {
        data->glyphCount += size_t(static_cast<PangoGlyphItem*>(run->data)->glyphs->num_glyphs);
    }
    glyphsLaidOut += data->glyphCount;
    PangoRectangle logical{};
    pango_layout_line_get_extents(line, nullptr, &logical);
    const double ascent = -double(logical.y) / PANGO_SCALE;
    const double height = double(logical.height) / PANGO_SCALE;
    data->bounds = geometry::Rect{double(logical.x) / PANGO_SCALE, ascent - height,
                                  double(logical.width) / PANGO_SCALE, height};
    return TextLine(std::move(data));
}

}  // namespace orvane::draw
