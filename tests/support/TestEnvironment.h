#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/log/SystemLog.h"

namespace orvane::testing {

// The variable's value, or empty when it is not set.
inline std::string environmentValue(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// Restores an environment variable to what it was when this was made; given a value, also sets
// it (or, given nullopt, removes it) for the lifetime of the object.
class EnvironmentVariable {
  public:
    explicit EnvironmentVariable(const char* name) : _name(name) {
        if (const char* value = getenv(name)) {
            _saved = value;
        }
    }
    EnvironmentVariable(const char* name, const std::optional<std::string>& value)
        : EnvironmentVariable(name) {
        set(value);
    }
    ~EnvironmentVariable() { set(_saved); }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

    void set(const std::optional<std::string>& value) const {
        if (value) {
            setenv(_name, value->c_str(), 1);
        } else {
            unsetenv(_name);
        }
    }

  private:
    const char* _name;
    std::optional<std::string> _saved;
};

// A temporary directory (mode 0700) removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "orvane-test.XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            _path = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        if (!_path.empty()) {
            std::filesystem::remove_all(_path, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return _path; }

  private:
    std::string _path;
};

// Whether the code under test may reach the session bus the test runs under.
enum class SessionBus {
    Nowhere,    // an address where no bus listens: nothing from the machine's session gets in
    Inherited,  // the bus of the test command (scripts/with-pipewire starts a private one)
};

// A private runtime folder (XDG_RUNTIME_DIR) and, unless the test asks for its own bus, a session
// bus address that reaches nothing, so the camera reads no caption files and hears no
// notifications of the machine it runs on. Everything is put back when the object goes.
// Without a bus, the camera's log stays off standard error (log::Silence): the line saying caption
// changes are not followed until the bus is reachable is what such a test expects, not an error
// for whoever reads the test log. A test that checks the log uses log::Capture.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(SessionBus bus = SessionBus::Nowhere)
        : _runtimeDir("XDG_RUNTIME_DIR", _root.path()) {
        if (_root.path().empty()) {
            abort();  // no temporary folder: nothing the test does could be trusted
        }
        if (bus == SessionBus::Nowhere) {
            _busAddress.emplace("DBUS_SESSION_BUS_ADDRESS",
                                "unix:path=" + _root.path() + "/no-bus");
            _silence.emplace();
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    std::filesystem::path runtimeDir() const { return _root.path(); }
    // Points XDG_RUNTIME_DIR at the private folder again, after a test changed or removed it.
    void restoreRuntimeDir() const { _runtimeDir.set(_root.path()); }
    // The folder the companion app shares with the camera, made on first use, private to the
    // user as the camera requires whatever the umask.
    std::filesystem::path sharedFolder() const {
        auto folder = runtimeDir() / captions::kApplicationGroup;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        return folder;
    }

  private:
    // Declared first: the variables point into it, and are put back before it goes.
    TempDir _root;
    EnvironmentVariable _runtimeDir;
    std::optional<EnvironmentVariable> _busAddress;
    std::optional<log::Silence> _silence;
};

}  // namespace orvane::testing
