// libFuzzer target: laying out a caption's end for the caption bar. Whatever the text, the work is
// bounded: the glyphs laid out (every tail tried and the cut line) stay under a fixed count and no
// grapheme laid out is longer than the longest one kept. The first byte of an input says how many
// times the rest is repeated (up to a megabyte), so that short inputs reach the sizes a companion
// can publish.

#include <pango/pango.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/draw/Font.h"
#include "platform/draw/TextLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvane::draw;
    if (size < 2) {
        return 0;
    }
    const std::string unit(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t repeats = std::min<size_t>(size_t(1) << (data[0] % 21), (1u << 20) / unit.size());
    std::string text;
    text.reserve(unit.size() * repeats);
    for (size_t i = 0; i < repeats; ++i) {
        text += unit;
    }

    static const Font font = Font::createWithName("HelveticaNeue-Bold", 30);
    const Color white{1, 1, 1, 0.95};
    const double width = 0.82 * 1280;
    const uint64_t before = TextLine::glyphsLaidOutSoFar();
    TextLine line = TextLine::createEnd(text, font, white, width);
    if (std::optional<TextLine> cut = line.truncatedAtStart(width)) {
        line = std::move(*cut);
    }
    if (TextLine::glyphsLaidOutSoFar() - before > 30000) {
        std::abort();
    }
    const std::string& laidOut = line.text();
    const long chars = g_utf8_strlen(laidOut.data(), gssize(laidOut.size()));
    std::vector<PangoLogAttr> attrs(size_t(chars) + 1);
    pango_get_log_attrs(laidOut.data(), int(laidOut.size()), -1, pango_language_get_default(),
                        attrs.data(), int(attrs.size()));
    int run = 0;
    for (long i = 0; i < chars; ++i) {
        run = attrs[size_t(i)].is_cursor_position ? 1 : run + 1;
        if (run > 40) {
            std::abort();
        }
    }
    return 0;
}
