#pragma once

namespace orvane::draw {

// A typeset single line of text (placeholder until the text layer lands).
class TextLine {};

}  // namespace orvane::draw
