#pragma once

#include <cairo.h>

#include <memory>

namespace orvane::draw {

// Owners of Cairo's reference-counted objects: each drops its one reference when it goes. A
// surface's last reference finishes it, which flushes what was drawn into the memory under it.
struct CairoRelease {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

using CairoPtr = std::unique_ptr<cairo_t, CairoRelease>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoRelease>;
using CairoPatternPtr = std::unique_ptr<cairo_pattern_t, CairoRelease>;
using CairoFontOptionsPtr = std::unique_ptr<cairo_font_options_t, CairoRelease>;

}  // namespace orvane::draw
