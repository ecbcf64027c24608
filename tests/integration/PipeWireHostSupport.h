#pragma once

// Support for the PipeWire host's integration tests: the test command's PipeWire session, a
// private session the test may kill and restart, and reading what PipeWire publishes through
// pw-dump.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/Poll.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {

using namespace std::chrono_literals;

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The PipeWire node called `nodeName`, as pw-dump shows it; null when it is not there.
inline nlohmann::json findNode(const std::string& nodeName,
                               const EnvironmentChanges& changes = {}) {
    auto dump = runCommand({"pw-dump"}, 10s, changes);
    if (dump.exitStatus != 0) {
        return nullptr;
    }
    const auto objects = nlohmann::json::parse(dump.output, nullptr, false);
    if (!objects.is_array()) {
        return nullptr;
    }
    for (const auto& object : objects) {
        const auto props =
            object.value("info", nlohmann::json::object()).value("props", nlohmann::json::object());
        if (object.value("type", "") == "PipeWire:Interface:Node" &&
            props.value("node.name", "") == nodeName) {
            return object;
        }
    }
    return nullptr;
}

inline bool waitForNode(const std::string& nodeName, std::chrono::milliseconds timeout,
                        const EnvironmentChanges& changes = {}) {
    return waitUntil([&] { return !findNode(nodeName, changes).is_null(); }, timeout);
}

// The environment that makes pw-v4l2 open the node called `nodeName`: PipeWire 0.3's V4L2
// wrapper takes only the node's numeric object.serial (a name is ignored and the first camera
// opened). Empty when the node is not there.
inline std::string v4l2Target(const std::string& nodeName) {
    const auto node = findNode(nodeName);
    if (node.is_null()) {
        return {};
    }
    const auto serial = node["info"]["props"].value("object.serial", nlohmann::json());
    if (serial.is_number_unsigned()) {
        return "PIPEWIRE_V4L2_TARGET=" + std::to_string(serial.get<uint64_t>());
    }
    return serial.is_string() ? "PIPEWIRE_V4L2_TARGET=" + serial.get<std::string>() : std::string();
}

// A private dbus-daemon, pipewire and wireplumber that the test owns and may kill and restart,
// in a runtime directory of its own. Stops exactly the processes it started.
class PrivatePipeWireSession {
  public:
    PrivatePipeWireSession() = default;
    ~PrivatePipeWireSession() {
        stopDaemons(SIGTERM);
        if (_dbus) {
            _dbus->stop();
        }
    }

    // Starts dbus-daemon (once) and the two daemons; false when they did not come up in time.
    [[nodiscard]] bool start() {
        if (_dir.path().empty()) {
            return false;
        }
        chmod(_dir.path().c_str(), 0700);
        if (!_dbus) {
            _dbus = std::make_unique<ChildProcess>(
                std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                         "--address=unix:path=" + _dir.path() + "/bus"});
            if (!waitUntil([&] { return access((_dir.path() + "/bus").c_str(), F_OK) == 0; },
                           20s)) {
                return false;
            }
        }
        std::error_code ignored;
        std::filesystem::remove(_dir.path() + "/pipewire-0", ignored);
        std::filesystem::remove(_dir.path() + "/pipewire-0.lock", ignored);
        _pipewire = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"},
                                                   daemonEnvironment());
        if (!waitUntil([&] { return access((_dir.path() + "/pipewire-0").c_str(), F_OK) == 0; },
                       20s)) {
            return false;
        }
        _wireplumber = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"},
                                                      daemonEnvironment());
        return waitUntil(
            [&] {
                auto metadata = runCommand({"pw-cli", "ls", "Metadata"}, 10s, environment());
                return metadata.output.find("metadata.name = \"default\"") != std::string::npos;
            },
            30s);
    }

    // Ends pipewire and wireplumber the way a crash does.
    void kill() { stopDaemons(SIGKILL); }

    // What a client of this session needs in its environment.
    EnvironmentChanges environment() const {
        return {"XDG_RUNTIME_DIR=" + _dir.path(), "PIPEWIRE_RUNTIME_DIR=" + _dir.path(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + _dir.path() + "/bus", "-PIPEWIRE_REMOTE"};
    }

    std::string logs() const {
        return "pipewire:\n" + (_pipewire ? _pipewire->output() : "") + "\nwireplumber:\n" +
               (_wireplumber ? _wireplumber->output() : "");
    }

  private:
    EnvironmentChanges daemonEnvironment() const {
        auto env = environment();
        env.push_back("XDG_STATE_HOME=" + _dir.path() + "/state");
        return env;
    }
    void stopDaemons(int signal) {
        if (_wireplumber) {
            _wireplumber->stop(signal);
        }
        if (_pipewire) {
            _pipewire->stop(signal);
        }
    }

    TempDir _dir;
    std::unique_ptr<ChildProcess> _dbus;
    std::unique_ptr<ChildProcess> _pipewire;
    std::unique_ptr<ChildProcess> _wireplumber;
};

}  // namespace orvane::testing
