// Apart from the renderer: a program that only reads the captions (orvane-caption status) links
// none of the renderer's code through it.

#include "OrvaneCameraExtension/captions/CaptionLine.h"

#include "platform/util/UnicodeText.h"

namespace orvane {

bool CaptionLine::shows(const std::string& other, double width) const {
    if (frameWidth != width) {
        return false;
    }
    if (other.data() == text.data() && other.size() == text.size()) {
        return true;
    }
    return util::canonicallyEquivalent(text, other);
}

}  // namespace orvane
