#pragma once

#include <string>
#include <string_view>

namespace orvane::draw {

// A font by name at an absolute size in pixels (placeholder until the text layer lands).
class Font {
public:
    static Font createWithName(std::string_view name, double sizePixels) {
        return Font(std::string(name), sizePixels);
    }
    const std::string& name() const { return _name; }
    double size() const { return _size; }

private:
    Font(std::string name, double size) : _name(std::move(name)), _size(size) {}
    std::string _name;
    double _size;
};

}  // namespace orvane::draw
