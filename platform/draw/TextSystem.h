#pragma once

#include <mutex>

#include <pango/pango.h>

namespace orvane::draw {

// The one Pango font map and layout context of the process, with the lock that serialises every
// use of them. Pango's objects are not thread-safe; fonts are made on the main thread and lines are
// laid out and drawn on the frame timer's queue, so every Pango call in this layer holds the lock.
// Internal to the drawing layer.
class TextSystem {
  public:
    static TextSystem& shared();

    std::mutex& lock() { return _lock; }
    PangoFontMap* fontMap() const { return _fontMap; }
    PangoContext* context() const { return _context; }

  private:
    TextSystem();
    ~TextSystem() = default;

    std::mutex _lock;
    PangoFontMap* _fontMap = nullptr;  // lives as long as the process
    PangoContext* _context = nullptr;
};

}  // namespace orvane::draw
