#include "platform/draw/Font.h"

#include <pango/pangocairo.h>

#include <strings.h>
#include <cctype>
#include <optional>

#include "platform/draw/PangoPtr.h"
#include "platform/draw/TextSystem.h"
#include "platform/util/GLibPtr.h"

namespace orvane::draw {

struct Font::Data {
    std::string name;
    std::string family;
    double size = 0;
    double ascent = 0;
    double descent = 0;
    PangoFontDescriptionPtr description;
};

namespace {

struct ParsedName {
    std::string family;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
};

// "HelveticaNeue-Bold" → family "Helvetica Neue", bold. A name without a dash is a family name.
ParsedName parsePostScriptName(std::string_view name) {
    ParsedName parsed;
    std::string_view familyPart = name;
    std::string_view stylePart;
    if (const auto dash = name.rfind('-'); dash != std::string_view::npos) {
        familyPart = name.substr(0, dash);
        stylePart = name.substr(dash + 1);
    }
    for (size_t i = 0; i < familyPart.size(); ++i) {
        const char c = familyPart[i];
        const bool wordStart = i > 0 && std::isupper(static_cast<unsigned char>(c)) &&
                               std::islower(static_cast<unsigned char>(familyPart[i - 1]));
        if (wordStart) {
            parsed.family += ' ';
        }
        parsed.family += c;
    }
    auto has = [&](std::string_view word) {
        return stylePart.find(word) != std::string_view::npos;
    };
    if (has("Black") || has("Heavy")) {
        parsed.weight = PANGO_WEIGHT_HEAVY;
    } else if (has("Bold")) {
        parsed.weight = PANGO_WEIGHT_BOLD;
    } else if (has("Medium")) {
        parsed.weight = PANGO_WEIGHT_MEDIUM;
    } else if (has("Light")) {
        parsed.weight = PANGO_WEIGHT_LIGHT;
    }
    if (has("Italic") || has("Oblique")) {
        parsed.style = PANGO_STYLE_ITALIC;
    }
    return parsed;
}

// The family fontconfig picks for `family` in the weight, or none when nothing matches.
std::optional<std::string> bestFamily(const std::string& family, PangoWeight weight) {
    const FcPatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        weight >= PANGO_WEIGHT_BOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const FcPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* value = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &value) != FcResultMatch) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(value));
}

std::string resolveFamily(const ParsedName& parsed) {
    if (auto family = bestFamily(parsed.family, parsed.weight);
        family && strcasecmp(family->c_str(), parsed.family.c_str()) == 0) {
        return *family;
    }
    // Helvetica Neue is rarely installed; Helvetica is usually aliased to a metric clone.
    if (auto family = bestFamily("Helvetica", parsed.weight)) {
        return *family;
    }
    if (auto family = bestFamily("sans-serif", parsed.weight)) {
        return *family;
    }
    return "sans-serif";
}

}  // namespace

Font Font::createWithName(std::string_view name, double sizePixels) {
    auto data = std::make_shared<Data>();
    data->name = std::string(name);
    data->size = sizePixels;
    const ParsedName parsed = parsePostScriptName(name);
    data->family = resolveFamily(parsed);

    data->description.reset(pango_font_description_new());
    PangoFontDescription* description = data->description.get();
    pango_font_description_set_family(description, data->family.c_str());
    pango_font_description_set_weight(description, parsed.weight);
    pango_font_description_set_style(description, parsed.style);
    pango_font_description_set_absolute_size(description, sizePixels * PANGO_SCALE);

    TextSystem& text = TextSystem::shared();
    util::MutexLocker guard(text.lock());
    if (const util::GObjectPtr<PangoFont> font(
            pango_font_map_load_font(text.fontMap(), text.context(), description));
        font) {
        const PangoFontMetricsPtr metrics(pango_font_get_metrics(font.get(), nullptr));
        data->ascent = double(pango_font_metrics_get_ascent(metrics.get())) / PANGO_SCALE;
        data->descent = double(pango_font_metrics_get_descent(metrics.get())) / PANGO_SCALE;
    }
    return Font(std::move(data));
}

const std::string& Font::name() const {
    return _data->name;
}
const std::string& Font::family() const {
    return _data->family;
}
double Font::size() const {
    return _data->size;
}
double Font::ascent() const {
    return _data->ascent;
}
double Font::descent() const {
    return _data->descent;
}
const PangoFontDescription* Font::description() const {
    return _data->description.get();
}

}  // namespace orvane::draw
