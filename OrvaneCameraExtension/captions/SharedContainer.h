#pragma once

#include <filesystem>
#include <optional>

namespace orvane::captions {

// The names the camera shares with the companion app.
inline constexpr const char* kApplicationGroup = "group.orvanelabs.translate";
inline constexpr const char* kCaptionFileName = "camera-overlay-caption.json";
inline constexpr const char* kOverlayImageFileName = "camera-overlay-image.png";
inline constexpr const char* kChangeNotificationName =
    "com.orvanelabs.translate.cameraOverlay.didChange";

// The folder both share: "$XDG_RUNTIME_DIR/group.orvanelabs.translate". It is private to the
// user and emptied at logout, so a stale caption never outlives the session. nullopt when
// XDG_RUNTIME_DIR is unset, empty or not an absolute path. Looked up afresh on every call; the
// folder itself may not exist yet.
std::optional<std::filesystem::path> sharedContainerDirectory();

}  // namespace orvane::captions
