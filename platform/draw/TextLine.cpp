#include "platform/draw/TextLine.h"

#include <pango/pangocairo.h>

#include "platform/draw/TextSystem.h"

namespace orvane::draw {

TextLine::Data::~Data() {
    if (layout) {
        MutexLocker guard(TextSystem::shared().lock());
        g_object_unref(layout);
    }
}

TextLine TextLine::create(std::string_view text, const Font& font, const Color& color) {
    return make(text, font, color, -1);
}

std::optional<TextLine> TextLine::truncatedAtStart(double width) const {
    TextLine truncated = make(_data->text, _data->font, _data->color, width);
    bool cut = false;
    {
        MutexLocker guard(TextSystem::shared().lock());
        cut = pango_layout_is_ellipsized(truncated._data->layout);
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
    MutexLocker guard(system.lock());
    PangoLayout* layout = pango_layout_new(system.context());
    data->layout = layout;
    // One line whatever the text holds: line breaks show as glyphs instead of starting new lines.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_font_description(layout, font.description());
    // Pango takes only valid UTF-8 without NULs; anything else shows as U+FFFD.
    const char* end = nullptr;
    if (g_utf8_validate(data->text.data(), gssize(data->text.size()), &end)) {
        pango_layout_set_text(layout, data->text.data(), int(data->text.size()));
    } else {
        gchar* valid = g_utf8_make_valid(data->text.data(), gssize(data->text.size()));
        pango_layout_set_text(layout, valid, -1);
        g_free(valid);
    }
    if (truncateToWidth >= 0) {
        pango_layout_set_width(layout, int(truncateToWidth * PANGO_SCALE));
        // Pango ellipsizes in logical order: the beginning of the text goes, on the left of a
        // left-to-right line and on the right of a right-to-left one.
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
    }

    PangoRectangle logical{};
    pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
    const double ascent = -double(logical.y) / PANGO_SCALE;
    const double height = double(logical.height) / PANGO_SCALE;
    data->bounds = geometry::Rect{double(logical.x) / PANGO_SCALE, ascent - height,
                                  double(logical.width) / PANGO_SCALE, height};
    return TextLine(std::move(data));
}

}  // namespace orvane::draw
