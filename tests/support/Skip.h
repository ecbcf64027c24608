#pragma once

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

// True when `tool` is an executable file in PATH.
inline bool haveTool(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The first of `tools` that is not installed, said as a skip reason; empty when all are there.
// A test that lacks one reports itself skipped (GTEST_SKIP() << reason), never passed.
inline std::string missingTool(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) {
        if (!haveTool(tool)) {
            return tool + " is not installed (scripts/setup --deps installs it)";
        }
    }
    return "";
}

}  // namespace orvane::testing
