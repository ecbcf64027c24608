#include "OrvaneCameraExtension/captions/SharedContainer.h"

#include <cstdlib>

namespace orvane::captions {

std::optional<std::filesystem::path> sharedContainerDirectory() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || runtimeDir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(runtimeDir) / kApplicationGroup;
}

}  // namespace orvane::captions
