/*
 * Rewrites control bytes as visible hex, one at a time: a newline, 0x0a, becomes \x0a.
 */
#include "platform/util/PrintableText.h"

namespace orvane::util {

std::string withControlCharactersEscaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, because a UTF-8 byte in a signed char is negative and would pass the test
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvane::util
