/*
 * Starts programs with fork and exec, collects their output in a temporary file and reaps them.
 * The constructor prepares arguments, environment and pipe, then forks; running() is the polling
 * step that waitExit() and stop() build on, and it stores the exit status in _status. Because
 * output goes to a file, a child never blocks on a full output pipe. runCommand() wraps the whole
 * sequence for one command.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/Poll.h"
#include "support/StallReport.h"

extern char** environ;

namespace orvane::testing {

namespace {

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

int nextChildNumber() {
    static int value = 0;
    return value++;
}

// Changes apply in order, so a later one wins for the same key. "KEY=" sets an empty value, and an
// entry with neither a leading '-' nor a '=' is ignored.
std::vector<std::string> environmentWith(const EnvironmentChanges& changes) {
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

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                           ChildInput input) {
    reportStallsOnFailure();
    _outputPath = (std::filesystem::temp_directory_path() /
                   ("orvane-child-" + std::to_string(getpid()) + "-" +
                    std::to_string(nextChildNumber()) + ".log"))
                      .string();
    // Everything the child needs is made before fork: between fork and exec only
    // async-signal-safe calls are made.
    std::vector<std::string> env = environmentWith(changes);
    // envp and argp point into the strings of env and args, which must stay unchanged until exec.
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
        // Returning here leaves _pid at -1, so started() is false. Close-on-exec keeps the child
        // from holding its own copy of the write end, which would prevent it from ever reading end
        // of file.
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
        const int out = open(_outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in =
            input == ChildInput::Pipe ? pipeOut.get() : open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out >= 0) {
            // dup2 clears close-on-exec on the copy, so the standard streams survive exec while
            // the original descriptors close.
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

ChildProcess::~ChildProcess() {
    closeInput();
    stop();
    std::error_code ignored;
    std::filesystem::remove(_outputPath, ignored);
}

bool ChildProcess::running() {
    // A child can be reaped only once, so a stored status is final and waitpid is not called
    // again.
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

bool ChildProcess::write(std::string_view bytes) {
    return _input && ::write(_input.get(), bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    waitUntil([this] { return !running(); }, timeout, 5ms);
    return _status;
}

int ChildProcess::stop(int signal) {
    if (_pid <= 0) {
        return -1;
    }
    // running() reaps a child that has already ended, so the signal is not sent to a pid that was
    // given up.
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

std::string ChildProcess::output() const {
    std::ifstream in(_outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

RunResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const EnvironmentChanges& changes, const std::string& input) {
    ChildProcess child(argv, changes, ChildInput::Pipe);
    child.write(input);
    child.closeInput();
    RunResult result;
    result.exitStatus = child.waitExit(timeout);
    // exitStatus stays empty after the kill, which tells a timeout from a command that ended by
    // itself; output written until then is still returned.
    if (!result.exitStatus) {
        child.stop(SIGKILL);
    }
    result.output = child.output();
    return result;
}

}  // namespace orvane::testing
