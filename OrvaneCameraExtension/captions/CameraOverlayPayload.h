#pragma once

#include <optional>
#include <string>

namespace orvane {

// The caption record the companion publishes in "camera-overlay-caption.json".
struct CameraOverlayPayload {
    bool active = false;
    std::string text;
    bool isPartial = false;
    std::optional<std::string> utteranceId;

    friend bool operator==(const CameraOverlayPayload&, const CameraOverlayPayload&) = default;
};

}  // namespace orvane
