#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/draw/Color.h"
#include "platform/draw/Font.h"
#include "platform/geometry/Geometry.h"

typedef struct _PangoLayout PangoLayout;

namespace orvane::draw {

// One typeset line of text in one font and one colour: shaped, with bidi runs ordered and
// fallback fonts chosen for characters the font lacks. Line breaks do not wrap it. Laying out
// costs far more than drawing, so a line made once can be drawn on every frame.
//
// Immutable and cheap to copy (copies share the layout); usable from any thread.
class TextLine {
  public:
    // A grapheme of more than a few dozen characters (a letter under thousands of combining marks)
    // is cut to that many: shaping one takes time in the square of its length.
    static TextLine create(std::string_view text, const Font& font, const Color& color);

    // The end of `text`, to be cut to `width` with truncatedAtStart(). Laying out costs time in
    // proportion to the text (most of a second for a megabyte) while only about `width` of its end
    // can show once the beginning is cut. So a long text is laid out from a tail of it, cut at a
    // grapheme boundary and more than twice `width` wide, which keeps the whole text's paragraph
    // direction and the script of the characters at the cut: cut to `width`, it shows the same
    // glyphs and ellipsis as the whole text would. A short text is laid out whole. text() is then
    // the part that was laid out. Whatever the text, no more than 8 KiB of its end is laid out:
    // a text of mostly invisible characters shows what that much of its end shows.
    static TextLine createEnd(std::string_view text, const Font& font, const Color& color,
                              double width);

    // Typographic bounds with the baseline origin at (0, 0), y up: x 0, y −descent, width the
    // advance of the line, height ascent + descent of the fonts used.
    geometry::Rect typographicBounds() const { return _data->bounds; }

    // The line cut at its beginning to fit `width`, the cut part replaced by U+2026 in the line's
    // font and colour at the line's start: its left end, or its right end when the text reads
    // right to left. The newest words, at the end of the text, stay. None when nothing was cut.
    std::optional<TextLine> truncatedAtStart(double width) const;

    // What was laid out: the text given, less what was cut from graphemes too long to lay out.
    const std::string& text() const { return _data->text; }
    // The glyphs of the line, and of every line laid out in this process so far: the measure of
    // the work laying out took.
    size_t glyphCount() const { return _data->glyphCount; }
    static uint64_t glyphsLaidOutSoFar();
    const Color& color() const { return _data->color; }
    const Font& font() const { return _data->font; }
    PangoLayout* layout() const { return _data->layout.get(); }

    // Whether two values are the same typeset line (not merely equal text).
    bool isSameLine(const TextLine& other) const { return _data == other._data; }

  private:
    // Drops the layout under the text system's lock, as every Pango call is made.
    struct LayoutRelease {
        void operator()(PangoLayout* layout) const;
    };
    struct Data {
        Data(std::string t, Font f, Color c) : text(std::move(t)), font(std::move(f)), color(c) {}
        std::string text;
        Font font;
        Color color;
        std::unique_ptr<PangoLayout, LayoutRelease> layout;
        geometry::Rect bounds;
        size_t glyphCount = 0;
    };
    explicit TextLine(std::shared_ptr<const Data> data) : _data(std::move(data)) {}
    static TextLine make(std::string_view text, const Font& font, const Color& color,
                         double truncateToWidth);

    std::shared_ptr<const Data> _data;
};

}  // namespace orvane::draw
