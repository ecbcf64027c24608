#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/draw/CairoPtr.h"
#include "platform/draw/Color.h"
#include "platform/draw/TextLine.h"
#include "platform/geometry/Geometry.h"

namespace orvane::draw {

// Draws straight into BGRA memory (8 bits per component, premultiplied alpha, the memory's own
// bytes per row; the first row is the top of the picture) with Cairo. Coordinates are pixels with
// the origin at the bottom-left corner and y upwards.
//
// Belongs to the thread that made it; lives no longer than the memory it draws into.
class DrawingContext {
  public:
    // None when the memory or its layout is unusable.
    static std::optional<DrawingContext> createBitmap(uint8_t* pixels, int width, int height,
                                                      int bytesPerRow);

    DrawingContext(DrawingContext&&) noexcept = default;
    DrawingContext& operator=(DrawingContext&&) noexcept = default;
    ~DrawingContext();

    int width() const { return _width; }
    int height() const { return _height; }

    // Moves the origin of the drawing coordinates by (dx, dy), like a translation of the current
    // transformation: a context over a band of rows can draw in the whole picture's coordinates.
    void translate(double dx, double dy);

    void setFillColor(const Color& color);
    void fillRect(const geometry::Rect& rect);
    // Adds a rectangle with elliptical corners to the current path.
    void addRoundedRect(const geometry::Rect& rect, double cornerWidth, double cornerHeight);
    // Fills the current path with the non-zero winding rule and clears it.
    void fillPath();

    void setTextPosition(geometry::Point position) { _textPosition = position; }
    // Draws the line in its own colour with its baseline origin at the text position.
    void drawLine(const TextLine& line);

  private:
    DrawingContext(CairoSurfacePtr surface, CairoPtr cr, int width, int height);

    // The context goes before the surface it draws on.
    CairoSurfacePtr _surface;
    CairoPtr _cr;
    int _width = 0;
    int _height = 0;
    geometry::Point _textPosition;
    geometry::Point _origin;
};

}  // namespace orvane::draw
