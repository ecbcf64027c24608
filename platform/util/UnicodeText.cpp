#include "platform/util/UnicodeText.h"

#include <glib.h>

#include <algorithm>

namespace orvane {

std::string canonicalForm(std::string_view text) {
    // GLib's normalisation stops at a NUL byte, so each NUL-separated piece is normalised on its
    // own; NUL is a starter that never combines, so this is the decomposition of the whole text.
    std::string result;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view piece = text.substr(start, end - start);
        if (gchar* normalized =
                g_utf8_normalize(piece.data(), gssize(piece.size()), G_NORMALIZE_NFD)) {
            result += normalized;
            g_free(normalized);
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

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    return a == b || canonicalForm(a) == canonicalForm(b);
}

}  // namespace orvane
