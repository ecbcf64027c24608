#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::testing {

// Restores an environment variable to what it was when this was made.
class EnvironmentVariable {
  public:
    explicit EnvironmentVariable(const char* name) : _name(name) {
        if (const char* value = std::getenv(name)) {
            _saved = value;
        }
    }
    ~EnvironmentVariable() {
        if (_saved) {
            ::setenv(_name, _saved->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    const char* _name;
    std::optional<std::string> _saved;
};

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
