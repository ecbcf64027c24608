#include "platform/util/UnicodeText.h"

#include <algorithm>

#include "platform/util/GLibPtr.h"

namespace orvane::util {

std::string canonicalForm(std::string_view text) {
    // GLib's normalisation stops at a NUL byte, so each NUL-separated piece is normalised on its
    // own; NUL is a starter that never combines, so this is the decomposition of the whole text.
    std::string result;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (const util::GCharPtr normalized(
                g_utf8_normalize(piece.data(), gssize(piece.size()), G_NORMALIZE_NFD));
            normalized) {
            result += normalized.get();
        } else {
            result += piece;
        }
        if (end == text.size()) {
            return result;
        }
        result += '\0';
        start = end + 1;
    }
}

namespace {

bool isAscii(char c) {
    return (static_cast<unsigned char>(c) & 0x80) == 0;
}

}  // namespace

// Normalising costs far more than comparing (a fifth of a second for a megabyte), and a caption
// that grows is compared with the one before it on the frame path; so only the part where the
// texts differ is normalised.
bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (!g_utf8_validate(a.data(), gssize(a.size()), nullptr) ||
        !g_utf8_validate(b.data(), gssize(b.size()), nullptr)) {
        return canonicalForm(a) == canonicalForm(b);
    }
    // A code point of one to four bytes decomposes into one to four code points: decomposition
    // at most multiplies the length by sixteen and at least divides it by four.
    if (a.size() > 64 * b.size() || b.size() > 64 * a.size()) {
        return false;
    }
    // Decomposition and reordering never reach across an ASCII character, so the texts may be
    // cut before one that both share, at their beginning and at their end.
    const size_t shortest = std::min(a.size(), b.size());
    size_t same = 0;
    while (same < shortest && a[same] == b[same]) {
        ++same;
    }
    size_t begin = same;
    while (begin > 0 && !isAscii(a[begin - 1])) {
        --begin;
    }
    begin = begin > 0 ? begin - 1 : 0;
    size_t sameEnd = 0;
    while (sameEnd < shortest - begin && a[a.size() - 1 - sameEnd] == b[b.size() - 1 - sameEnd]) {
        ++sameEnd;
    }
    size_t end = sameEnd;
    while (end > 0 && !isAscii(a[a.size() - end])) {
        --end;
    }
    return canonicalForm(a.substr(begin, a.size() - end - begin)) ==
           canonicalForm(b.substr(begin, b.size() - end - begin));
}

}  // namespace orvane::util
