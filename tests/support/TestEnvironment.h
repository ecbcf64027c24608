#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::testing {

// Points XDG_RUNTIME_DIR at a fresh private folder for the lifetime of the object, so the camera
// reads no caption files of the machine it runs on. Restores the previous value afterwards.
class TempRuntimeDir {
public:
    TempRuntimeDir() {
        if (const char* old = getenv("XDG_RUNTIME_DIR")) {
            _previous = old;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
        _path = mkdtemp(pattern.data());
        setenv("XDG_RUNTIME_DIR", _path.c_str(), 1);
    }
    ~TempRuntimeDir() {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
        if (_previous) {
            setenv("XDG_RUNTIME_DIR", _previous->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    TempRuntimeDir(const TempRuntimeDir&) = delete;
    TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
    std::optional<std::string> _previous;
};

}  // namespace orvane::testing
