/*
 * Turns a textual font request and a pixel size into one shared record: the resolved family, a
 * Pango description and the line metrics. Creation splits the request into families, weight and
 * style, lets fontconfig pick a family, builds the description, and only then takes the text
 * system's lock to load the font and measure it. The record is not written after that, so the
 * accessors read it without a lock.
 */
#include "platform/draw/Font.h"

#include <pango/pangocairo.h>

#include <strings.h>
#include <optional>
#include <vector>

#include "platform/draw/PangoPtr.h"
#include "platform/draw/TextSystem.h"
#include "platform/util/GLibPtr.h"

namespace orvane::draw {

struct Font::Data {
    std::string name;
    std::string family;
    double size = 0;
    // Both stay 0 when Pango loads no font for the description.
    double ascent = 0;
    double descent = 0;
    PangoFontDescriptionPtr description;
};

namespace {

struct ParsedRequest {
    // Empty when the request names no family, as in ":bold"; resolveFamily() then goes straight to
    // sans-serif.
    std::vector<std::string> families;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
};

// Strips spaces only, not tabs. The result is a view into the caller's characters and must not
// outlive them.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    // For blank text substr() would throw, since npos lies past the end.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "Helvetica Neue,Helvetica:bold" → families "Helvetica Neue" and "Helvetica", bold.
ParsedRequest parseRequest(std::string_view request) {
    ParsedRequest parsed;
    const size_t colon = request.find(':');
    std::string_view families = request.substr(0, colon);
    while (!families.empty()) {
        const size_t comma = families.find(',');
        if (const std::string_view family = trimmed(families.substr(0, comma)); !family.empty()) {
            parsed.families.emplace_back(family);
        }
        // Without a comma the view must be emptied here: npos + 1 wraps to 0, and the same family
        // would be read for ever.
        families =
            comma == std::string_view::npos ? std::string_view() : families.substr(comma + 1);
    }
    const std::string_view styles =
        colon == std::string_view::npos ? std::string_view() : request.substr(colon + 1);
    // Finds the word anywhere in the style text, case included: "semibold" counts as bold, "Bold"
    // does not.
    auto has = [&](std::string_view word) { return styles.find(word) != std::string_view::npos; };
    // The heaviest word is tested first, so "bold black" gives heavy.
    if (has("black") || has("heavy")) {
        parsed.weight = PANGO_WEIGHT_HEAVY;
    } else if (has("bold")) {
        parsed.weight = PANGO_WEIGHT_BOLD;
    } else if (has("medium")) {
        parsed.weight = PANGO_WEIGHT_MEDIUM;
    } else if (has("light")) {
        parsed.weight = PANGO_WEIGHT_LIGHT;
    }
    if (has("italic") || has("oblique")) {
        parsed.style = PANGO_STYLE_ITALIC;
    }
    return parsed;
}

// The family fontconfig picks for `family` in the weight, or none when nothing matches.
std::optional<std::string> bestFamily(const std::string& family, PangoWeight weight) {
    const FcPatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // The search knows two weights: medium and light look for regular, heavy for bold. The exact
    // weight goes into the description in create().
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        weight >= PANGO_WEIGHT_BOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // FcFontMatch() expects both substitutions beforehand: they apply the configured aliases and
    // fill in unset properties.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const FcPatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* value = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &value) != FcResultMatch) {
        return std::nullopt;
    }
    // The characters belong to `match`, so they are copied before it is destroyed.
    return std::string(reinterpret_cast<const char*>(value));
}

// With "Helvetica Neue,Helvetica" and fontconfig answering "Nimbus Sans" to both, the first answer
// is refused because the names differ, and the second is taken because it is the last.
std::string resolveFamily(const ParsedRequest& parsed) {
    for (size_t i = 0; i < parsed.families.size(); ++i) {
        const std::string& wanted = parsed.families[i];
        std::optional<std::string> family = bestFamily(wanted, parsed.weight);
        const bool last = i + 1 == parsed.families.size();
        // fontconfig always offers something; only the last family may be stood in for.
        if (family && (last || strcasecmp(family->c_str(), wanted.c_str()) == 0)) {
            return *family;
        }
    }
    if (auto family = bestFamily("sans-serif", parsed.weight)) {
        return *family;
    }
    return "sans-serif";
}

}  // namespace

Font Font::create(std::string_view request, double sizePixels) {
    auto data = std::make_shared<Data>();
    data->name = std::string(request);
    data->size = sizePixels;
    const ParsedRequest parsed = parseRequest(request);
    data->family = resolveFamily(parsed);

    data->description.reset(pango_font_description_new());
    PangoFontDescription* description = data->description.get();
    pango_font_description_set_family(description, data->family.c_str());
    pango_font_description_set_weight(description, parsed.weight);
    pango_font_description_set_style(description, parsed.style);
    // Pango counts 1024 units to the pixel here: 24 pixels become 24576.
    pango_font_description_set_absolute_size(description, sizePixels * PANGO_SCALE);

    TextSystem& text = TextSystem::shared();
    // fontMap() and context() require this lock. The font and metrics live in the inner scope, so
    // they are released while it is still held.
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
// Borrowed from the shared record: valid while some copy of this Font lives.
const PangoFontDescription* Font::description() const {
    return _data->description.get();
}

}  // namespace orvane::draw
