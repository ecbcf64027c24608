/*
 * Decides from the environment and the file system alone, starting no process, whether a test has
 * what it needs. The checks stop at the first thing lacking and return it as a skip reason: the
 * runtime folder, then the socket in it, then the tools in the order given.
 */
#include "support/Skip.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

bool haveTool(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries, which a shell takes as the current folder, are passed over.
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string missingTool(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) {
        if (!haveTool(tool)) {
            return tool + " is not installed (scripts/setup --deps installs it)";
        }
    }
    return "";
}

std::string sessionProblem(const std::vector<std::string>& tools) {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir) {
        return "XDG_RUNTIME_DIR is not set: run under scripts/with-pipewire";
    }
    if (access((std::string(runtimeDir) + "/pipewire-0").c_str(), F_OK) != 0) {
        return "no PipeWire socket in " + std::string(runtimeDir) +
               ": run under scripts/with-pipewire";
    }
    return missingTool(tools);
}

}  // namespace orvane::testing
