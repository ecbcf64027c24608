#pragma once

// Support for the PipeWire host's integration tests: child processes that are always reaped,
// the test command's PipeWire session, a private session the test may kill and restart, and
// reading what PipeWire publishes through pw-dump.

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

#include "support/TestEnvironment.h"

extern char** environ;

namespace orvane::testing {

using namespace std::chrono_literals;

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True when `tool` is an executable file in PATH.
inline bool haveTool(const std::string& tool) {
    std::stringstream path(environmentValue("PATH"));
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Polls `done` every 50 ms until it holds or `timeout` passed; returns its last value.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Environment changes for a child: "KEY=value" sets, "-KEY" removes.
using EnvironmentChanges = std::vector<std::string>;

// A process this test started. Its standard output and error go to one file; it is stopped
// (TERM, then KILL) and reaped when the object goes, so no test leaves a process behind.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {}) {
        _outputPath =
            (std::filesystem::temp_directory_path() / ("orvane-child-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(counter()++) + ".log"))
                .string();
        std::vector<std::string> env = environmentWith(changes);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);

        _pid = fork();
        if (_pid == 0) {
            const int out = open(_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            if (in >= 0) {
                dup2(in, STDIN_FILENO);
            }
            execvpe(argp[0], argp.data(), envp.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        stop();
        std::error_code ignored;
        std::filesystem::remove(_outputPath, ignored);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    bool started() const { return _pid > 0; }

    bool running() {
        if (_status || _pid <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _status = decode(status);
            return false;
        }
        return true;
    }

    // The exit status (128 + signal for a killed process), or nullopt while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        waitUntil([this] { return !running(); }, timeout);
        return _status;
    }

    // Sends `signal`, waits up to 5 s, then kills. Returns the exit status.
    int stop(int signal = SIGTERM) {
        if (_pid <= 0) {
            return -1;
        }
        if (running()) {
            kill(_pid, signal);
            if (!waitExit(5000ms)) {
                kill(_pid, SIGKILL);
                int status = 0;
                waitpid(_pid, &status, 0);
                _status = decode(status);
            }
        }
        return _status.value_or(-1);
    }

    std::string output() const {
        std::ifstream in(_outputPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    static int decode(int status) {
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        if (WIFSIGNALED(status)) {
            return 128 + WTERMSIG(status);
        }
        return -1;
    }
    static int& counter() {
        static int value = 0;
        return value;
    }
    static std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) {
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        for (const auto& change : changes) {
            if (!change.empty() && change[0] == '-') {
                vars.erase(change.substr(1));
            } else if (const auto eq = change.find('='); eq != std::string::npos) {
                vars[change.substr(0, eq)] = change.substr(eq + 1);
            }
        }
        std::vector<std::string> env;
        for (const auto& [key, value] : vars) {
            env.push_back(key + "=" + value);
        }
        return env;
    }

    pid_t _pid = -1;
    std::optional<int> _status;
    std::string _outputPath;
};

struct RunResult {
    std::optional<int> exitStatus;  // nullopt: timed out and killed
    std::string output;
};

// Runs a command to its end, killing it after `timeout`.
inline RunResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const EnvironmentChanges& changes = {}) {
    ChildProcess child(argv, changes);
    RunResult result;
    result.exitStatus = child.waitExit(timeout);
    if (!result.exitStatus) {
        child.stop(SIGKILL);
    }
    result.output = child.output();
    return result;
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

// Why the test command's PipeWire session cannot be used, or empty when it can.
// The first of `tools` that is not installed, said as a skip reason; empty when all are there.
inline std::string missingTool(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) {
        if (!haveTool(tool)) {
            return tool + " is not installed (scripts/setup --deps installs it)";
        }
    }
    return "";
}

inline std::string sessionProblem(const std::vector<std::string>& tools = {}) {
    const std::string runtimeDir = environmentValue("XDG_RUNTIME_DIR");
    if (runtimeDir.empty()) {
        return "XDG_RUNTIME_DIR is not set: run under scripts/with-pipewire";
    }
    if (access((runtimeDir + "/pipewire-0").c_str(), F_OK) != 0) {
        return "no PipeWire socket in " + runtimeDir + ": run under scripts/with-pipewire";
    }
    return missingTool(tools);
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
            if (!waitUntil([&] { return access((_dir.path() + "/bus").c_str(), F_OK) == 0; }, 5s)) {
                return false;
            }
        }
        std::error_code ignored;
        std::filesystem::remove(_dir.path() + "/pipewire-0", ignored);
        std::filesystem::remove(_dir.path() + "/pipewire-0.lock", ignored);
        _pipewire = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"},
                                                   daemonEnvironment());
        if (!waitUntil([&] { return access((_dir.path() + "/pipewire-0").c_str(), F_OK) == 0; },
                       5s)) {
            return false;
        }
        _wireplumber = std::make_unique<ChildProcess>(std::vector<std::string>{"wireplumber"},
                                                      daemonEnvironment());
        return waitUntil(
            [&] {
                auto metadata = runCommand({"pw-cli", "ls", "Metadata"}, 3s, environment());
                return metadata.output.find("metadata.name = \"default\"") != std::string::npos;
            },
            10s);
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
