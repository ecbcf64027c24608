#pragma once

namespace orvane::draw {

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// A bitmap drawing context over BGRA memory (placeholder until the drawing layer lands).
class DrawingContext {};

}  // namespace orvane::draw
