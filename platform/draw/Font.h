#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct _PangoFontDescription PangoFontDescription;

namespace orvane::draw {

// A font asked for as fontconfig's names write it, families in order of preference and a style
// ("Helvetica Neue,Helvetica:bold"), at an absolute size in pixels. Each family but the last is
// taken only where it is installed under that name; the last as fontconfig resolves it, aliases
// included ("Helvetica" gives its metric clone, Nimbus Sans, where only that is installed); the
// default sans when nothing matches. Styles: bold, black or heavy, medium, light, italic or
// oblique. Characters the font lacks (other scripts, emoji) come from fontconfig's fallback fonts
// when a line is laid out.
//
// Immutable and cheap to copy; usable from any thread.
class Font {
  public:
    static Font create(std::string_view request, double sizePixels);

    // The request as it was made, e.g. "Helvetica Neue,Helvetica:bold".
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
