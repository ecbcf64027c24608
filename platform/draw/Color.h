#pragma once

namespace orvane::draw {

// A colour as red, green, blue and alpha components in 0...1, not premultiplied.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace orvane::draw
