#include "platform/draw/TextSystem.h"

#include <pango/pangocairo.h>

#include "platform/draw/CairoPtr.h"

namespace orvane::draw {

TextSystem& TextSystem::shared() {
    // Made on first use and kept for the life of the process, like fontconfig's own caches.
    static TextSystem* system = new TextSystem();
    return *system;
}

TextSystem::TextSystem() {
    _fontMap = pango_cairo_font_map_new();
    _context = pango_font_map_create_context(_fontMap);

    // Video frames: grey antialiasing, unhinted outlines and metrics, fractional glyph positions,
    // so a line measures the same wherever it is drawn.
    const CairoFontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(_context, options.get());
    pango_context_set_round_glyph_positions(_context, FALSE);
}

}  // namespace orvane::draw
