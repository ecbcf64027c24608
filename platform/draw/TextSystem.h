#pragma once

#include <pango/pango.h>

#include "platform/util/Mutex.h"

namespace orvane::draw {

// The one Pango font map and layout context of the process, with the lock that serialises every
// use of them. Pango's objects are not thread-safe; fonts are made on the main thread and lines are
// laid out and drawn on the frame timer's queue, so every Pango call in this layer holds the lock.
// Internal to the drawing layer.
class TextSystem {
  public:
    static TextSystem& shared();

    util::Mutex& lock() RETURN_CAPABILITY(_lock) { return _lock; }
    PangoFontMap* fontMap() const REQUIRES(_lock) { return _fontMap; }
    PangoContext* context() const REQUIRES(_lock) { return _context; }

  private:
    TextSystem();
    ~TextSystem() = default;

    util::Mutex _lock;
    PangoFontMap* _fontMap PT_GUARDED_BY(_lock) = nullptr;  // lives as long as the process
    PangoContext* _context PT_GUARDED_BY(_lock) = nullptr;
};

}  // namespace orvane::draw
