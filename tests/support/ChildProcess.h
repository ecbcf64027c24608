#pragma once

// The one way tests and benchmarks start another program.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/util/FileDescriptor.h"
#include "support/Poll.h"

extern char** environ;

namespace orvane::testing {

// Environment changes for a child: "KEY=value" sets, "-KEY" removes.
using EnvironmentChanges = std::vector<std::string>;

// What the child reads on its standard input.
enum class ChildInput {
    None,  // /dev/null
    Pipe,  // what the test writes with write(); closeInput() ends it
};

// A process this test started. Its standard output and error go to one file, read with output();
// it is stopped (TERM, then KILL) and reaped when the object goes, and it dies with the thread
// that started it, so no test leaves a process behind, even one that crashes.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const EnvironmentChanges& changes = {},
                          ChildInput input = ChildInput::None) {
        _outputPath =
            (std::filesystem::temp_directory_path() / ("orvane-child-" + std::to_string(getpid()) +
                                                       "-" + std::to_string(counter()++) + ".log"))
                .string();
        // Everything the child needs is made before fork: between fork and exec only
        // async-signal-safe calls are made.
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
        util::FileDescriptor pipeOut;
        util::FileDescriptor pipeIn;
        if (input == ChildInput::Pipe) {
            int ends[2];
            if (pipe2(ends, O_CLOEXEC) != 0) {
                return;
            }
            pipeOut.reset(ends[0]);
            pipeIn.reset(ends[1]);
            // A child that exits before reading everything must not take the test down.
            signal(SIGPIPE, SIG_IGN);
        }

        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out =
                open(_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in =
                input == ChildInput::Pipe ? pipeOut.get() : open("/dev/null", O_RDONLY | O_CLOEXEC);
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
        if (_pid > 0) {
            _input = std::move(pipeIn);
        }
    }
    ~ChildProcess() {
        closeInput();
        stop();
        std::error_code ignored;
        std::filesystem::remove(_outputPath, ignored);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // False when fork failed; a program that cannot be run exits with status 127.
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

    // Writes to its standard input (ChildInput::Pipe); false when not all of it went.
    bool write(std::string_view bytes) {
        return _input && ::write(_input.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    // Ends its standard input: the child reads end of file.
    void closeInput() { _input.reset(); }

    // The exit status (128 + signal for a killed process), or nullopt while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        waitUntil([this] { return !running(); }, timeout, 5ms);
        return _status;
    }

    // Sends `signal`, waits up to 20 s (a sanitized program checks its heap on the way out, slowly
    // on a busy machine), then kills. Returns the exit status.
    int stop(int signal = SIGTERM) {
        if (_pid <= 0) {
            return -1;
        }
        if (running()) {
            kill(_pid, signal);
            if (!waitExit(20000ms)) {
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
    util::FileDescriptor _input;  // the write end of the child's standard input, when piped
};

struct RunResult {
    std::optional<int> exitStatus;  // nullopt: timed out and killed
    std::string output;
};

// Runs a command to its end with `input` on its standard input, killing it after `timeout`.
inline RunResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                            const EnvironmentChanges& changes = {}, const std::string& input = {}) {
    ChildProcess child(argv, changes, ChildInput::Pipe);
    child.write(input);
    child.closeInput();
    RunResult result;
    result.exitStatus = child.waitExit(timeout);
    if (!result.exitStatus) {
        child.stop(SIGKILL);
    }
    result.output = child.output();
    return result;
}

}  // namespace orvane::testing
