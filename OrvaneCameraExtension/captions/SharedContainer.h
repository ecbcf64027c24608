#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/util/FileDescriptor.h"
#include "platform/util/Result.h"

namespace orvane::captions {

// The names the camera shares with the companion app.
inline constexpr const char* kApplicationGroup = "group.orvanelabs.translate";
inline constexpr const char* kCaptionFileName = "camera-overlay-caption.json";
inline constexpr const char* kOverlayImageFileName = "camera-overlay-image.png";
inline constexpr const char* kChangeNotificationName =
    "com.orvanelabs.translate.cameraOverlay.didChange";

// A caption is one line of a transcript; a larger caption file is refused unread, like one that
// cannot be read, so a runaway companion costs neither memory nor time on the camera's main thread.
// Whoever writes the file keeps under it.
inline constexpr size_t kMaxCaptionFileBytes = 1u << 20;

// The folder both share: "$XDG_RUNTIME_DIR/group.orvanelabs.translate". It is private to the
// user and emptied at logout, so a stale caption never outlives the session. nullopt when
// XDG_RUNTIME_DIR is unset, empty or not an absolute path. Looked up afresh on every call; the
// folder itself may not exist yet.
std::optional<std::filesystem::path> sharedContainerDirectory();

// Why there is no shared folder when sharedContainerDirectory() gives none, and what to do: a
// shell outside the login session (su, a container, ssh without PAM) often lacks XDG_RUNTIME_DIR.
inline constexpr const char* kNoRuntimeDirectory =
    "XDG_RUNTIME_DIR is not set to an absolute path, so there is no shared folder: run this "
    "inside your login session, or set it to your runtime folder "
    "(export XDG_RUNTIME_DIR=/run/user/$(id -u))";

// Why the shared folder cannot be used.
struct ContainerError {
    enum class Kind {
        Missing,  // no XDG_RUNTIME_DIR, or no folder there (yet): nothing to read
        Refused,  // there, but not a folder that only this user can write to
        Failed,   // could not be opened or examined for another reason
    };
    Kind kind;
    std::string message;  // names the folder and the reason, for the log or the user
};

// Opens the shared folder for reading and writing the files in it by name (openat and friends).
// The folder is taken only when it is a real folder (not a symbolic link) owned by this user and
// writable by nobody else: where XDG_RUNTIME_DIR is writable by others (a misconfigured system, a
// container, a shared /tmp), another user could otherwise create the folder first, or a link in its
// place, and write captions into the user's camera or read what the user publishes. The checks
// are made on the opened folder, and everything inside is reached through the descriptor, so a
// folder swapped after the check is never used.
//
// Any thread.
util::Result<util::FileDescriptor, ContainerError> openSharedContainer();

}  // namespace orvane::captions
