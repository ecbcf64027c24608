#pragma once

#include <string>
#include <string_view>

namespace orvane::util {

// `text` with every ASCII control character (newline, escape, ...) written as \xNN, so that text
// from another program (a camera's name) printed to a terminal or a log cannot move the cursor,
// recolour the screen or start a line of its own. Everything else, UTF-8 included, is kept.
std::string withControlCharactersEscaped(std::string_view text);

}  // namespace orvane::util
