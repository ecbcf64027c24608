/*
 * Parses the 36-character hyphenated form of a UUID, accepting hex digits in either case, and
 * writes it back in upper case.
 */
#include "platform/util/Uuid.h"

namespace orvane::util {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    size_t byte = 0;
    // Steps over one hyphen or two digits at a time. The digit groups have even lengths, so a pair
    // never straddles a hyphen, and the last pair starts at 34, keeping i + 1 in range.
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        uuid._bytes[byte++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    return uuid;
}

std::string Uuid::toString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < _bytes.size(); ++i) {
        // Bytes 4, 6, 8 and 10 follow the hyphens at characters 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += kDigits[_bytes[i] >> 4];
        out += kDigits[_bytes[i] & 0xF];
    }
    return out;
}

}  // namespace orvane::util
