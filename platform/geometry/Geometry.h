#pragma once

#include <algorithm>
#include <limits>

namespace orvane::geometry {

// Pixel coordinates with the origin at the bottom-left corner, y upwards.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    // The rectangle that stands for "everywhere" (the extent of a one-colour image).
    static Rect infinite() {
        constexpr double kHuge = 1e15;
        return Rect{-kHuge / 2, -kHuge / 2, kHuge, kHuge};
    }
    bool isInfinite() const { return width >= 1e15; }

    // The common part of two rectangles; an empty rectangle at the origin when they do not meet.
    Rect intersection(const Rect& other) const {
        const double left = std::max(x, other.x);
        const double bottom = std::max(y, other.y);
        const double right = std::min(maxX(), other.maxX());
        const double top = std::min(maxY(), other.maxY());
        if (!(right > left) || !(top > bottom)) {
            return Rect{};
        }
        if (isInfinite() && other.isInfinite()) {
            return *this;
        }
        return Rect{left, bottom, right - left, top - bottom};
    }

    bool contains(const Rect& other) const {
        return other.x >= x && other.y >= y && other.maxX() <= maxX() && other.maxY() <= maxY();
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvane::geometry
