#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/draw/TextLine.h"
#include "platform/geometry/Geometry.h"

namespace orvane {

// A caption typeset for the caption bar of a frame `frameWidth` wide: the text it shows, its line
// (only the end of a long text, cut at its beginning to the bar) and the line's bounds. Laid out
// once per caption change, off the frame path; immutable, shared by the store and the renderer.
struct CaptionLine {
    std::string text;
    draw::TextLine line;
    geometry::Rect bounds;
    double frameWidth = 0;

    // Whether this line shows `other` on a frame `width` wide. The renderer passes the line's own
    // text, which is recognised without reading it: a caption can be a megabyte long.
    bool shows(const std::string& other, double width) const;
};
using CaptionLineRef = std::shared_ptr<const CaptionLine>;

// Lays out a caption's text; called by the caption store on the main thread.
using CaptionLayout = std::function<CaptionLineRef(std::string text)>;

}  // namespace orvane
