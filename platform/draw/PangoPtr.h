#pragma once

#include <fontconfig/fontconfig.h>
#include <pango/pango.h>

#include <memory>

namespace orvane::draw {

// Owners of Pango's and fontconfig's objects that are not GObjects (those sit in a
// util::GObjectPtr). Descriptions, metrics and patterns are plain values: no font map is touched
// when they go.
struct PangoRelease {
    void operator()(PangoFontDescription* description) const {
        pango_font_description_free(description);
    }
    void operator()(PangoFontMetrics* metrics) const { pango_font_metrics_unref(metrics); }
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};

using PangoFontDescriptionPtr = std::unique_ptr<PangoFontDescription, PangoRelease>;
using PangoFontMetricsPtr = std::unique_ptr<PangoFontMetrics, PangoRelease>;
using FcPatternPtr = std::unique_ptr<FcPattern, PangoRelease>;

}  // namespace orvane::draw
