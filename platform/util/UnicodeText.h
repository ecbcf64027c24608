#pragma once

#include <string>
#include <string_view>

namespace orvane::util {

// The canonical decomposition (NFD) of UTF-8 text; text that is not UTF-8 comes back unchanged.
// Embedded NUL characters are kept and do not end the text.
std::string canonicalForm(std::string_view text);

// True when the two texts are the same up to canonical equivalence (é as one code point equals
// e followed by a combining accent).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace orvane::util
