/*
 * Fills shapes and draws text lines in the caller's pixel memory through Cairo. Shapes go through
 * a transformation that turns y upwards; text bypasses it and works out its own place in memory,
 * so the origin is tracked in both. Rounded rectangles collect in the current path until it is
 * filled.
 */
#include "platform/draw/DrawingContext.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/draw/TextSystem.h"

namespace orvane::draw {

std::optional<DrawingContext> DrawingContext::createBitmap(uint8_t* pixels, int width, int height,
                                                           int bytesPerRow) {
    // At four bytes a pixel, a width of 100 needs at least 400 bytes per row.
    if (!pixels || width <= 0 || height <= 0 ||
        bytesPerRow < cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width)) {
        return std::nullopt;
    }
    CairoSurfacePtr surface(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width,
                                                                height, bytesPerRow));
    // Cairo reports failure through an error object, not null, so the status is what has to be
    // checked.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    CairoPtr cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        return std::nullopt;
    }
    // Memory rows run top to bottom; drawing coordinates grow upwards.
    cairo_translate(cr.get(), 0, height);
    // Together with the translation this maps y to height - y: in 100 rows, y 10 lands 90 below
    // the top.
    cairo_scale(cr.get(), 1, -1);
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    return DrawingContext(std::move(surface), std::move(cr), width, height);
}

DrawingContext::DrawingContext(CairoSurfacePtr surface, CairoPtr cr, int width, int height)
    : _surface(std::move(surface)), _cr(std::move(cr)), _width(width), _height(height) {}

DrawingContext::~DrawingContext() = default;

void DrawingContext::translate(double dx, double dy) {
    cairo_translate(_cr.get(), dx, dy);
    // Kept beside Cairo's matrix because drawLine() resets that matrix and needs the offset.
    _origin = {_origin.x + dx, _origin.y + dy};
}

void DrawingContext::setFillColor(const Color& color) {
    cairo_set_source_rgba(_cr.get(), color.red, color.green, color.blue, color.alpha);
}

void DrawingContext::fillRect(const geometry::Rect& rect) {
    // Drops any path still pending, which would otherwise be filled along with the rectangle.
    cairo_new_path(_cr.get());
    cairo_rectangle(_cr.get(), rect.x, rect.y, rect.width, rect.height);
    cairo_fill(_cr.get());
}

void DrawingContext::addRoundedRect(const geometry::Rect& rect, double cornerWidth,
                                    double cornerHeight) {
    // Radii stop at half a side: corners of 30 on a 40 by 20 rectangle become 20 and 10, a full
    // ellipse.
    const double rx = std::clamp(cornerWidth, 0.0, rect.width / 2);
    const double ry = std::clamp(cornerHeight, 0.0, rect.height / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(_cr.get(), rect.x, rect.y, rect.width, rect.height);
        return;
    }
    // Each corner is a quarter ellipse: a unit circle arc scaled to the corner's radii.
    cairo_t* cr = _cr.get();
    // Without this, the first arc would be joined by a line to the end of an earlier shape.
    cairo_new_sub_path(cr);
    auto corner = [&](double cx, double cy, double from, double to) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, to);
        // Restores the matrix but not the path, so the arc remains.
        cairo_restore(cr);
    };
    // The order matters: each following arc is joined to the one before by a straight side, and
    // closing the path adds the bottom edge.
    corner(rect.maxX() - rx, rect.y + ry, -M_PI / 2, 0);
    corner(rect.maxX() - rx, rect.maxY() - ry, 0, M_PI / 2);
    corner(rect.x + rx, rect.maxY() - ry, M_PI / 2, M_PI);
    corner(rect.x + rx, rect.y + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void DrawingContext::fillPath() {
    cairo_set_fill_rule(_cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_fill(_cr.get());
}

void DrawingContext::drawLine(const TextLine& line) {
    cairo_t* cr = _cr.get();
    cairo_save(cr);
    // Glyphs are drawn upright in the memory's own orientation, baseline at the text position.
    cairo_identity_matrix(cr);
    cairo_new_path(cr);
    // With height 100, origin y 20 and text y 5, the baseline lies 75 below the top.
    cairo_move_to(cr, _origin.x + _textPosition.x, double(_height) - (_origin.y + _textPosition.y));
    const Color& c = line.color();
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    {
        util::MutexLocker guard(TextSystem::shared().lock());
        pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(line.layout(), 0));
    }
    // Brings back the flipped matrix and the fill colour; a path pending before the call stays
    // lost.
    cairo_restore(cr);
}

}  // namespace orvane::draw
