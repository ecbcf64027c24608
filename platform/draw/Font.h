#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct _PangoFontDescription PangoFontDescription;

namespace orvane::draw {

// A font by PostScript-style name ("HelveticaNeue-Bold") at an absolute size in pixels, resolved
// through fontconfig: the named family where it is installed, otherwise "Helvetica" (usually its
// metric clone), otherwise the default sans, each in the named weight. Characters the font lacks
// (other scripts, emoji) come from fontconfig's fallback fonts when a line is laid out.
//
// Immutable and cheap to copy; usable from any thread.
class Font {
  public:
    static Font createWithName(std::string_view name, double sizePixels);

    const std::string& name() const;
    // The family fontconfig resolved the name to, e.g. "Nimbus Sans".
    const std::string& family() const;
    double size() const;
    // Above and below the baseline, in pixels, of the resolved font (no leading).
    double ascent() const;
    double descent() const;

    const PangoFontDescription* description() const;

  private:
    struct Data;
    explicit Font(std::shared_ptr<const Data> data) : _data(std::move(data)) {}
    std::shared_ptr<const Data> _data;
};

}  // namespace orvane::draw
