#pragma once

// The one way tests and benchmarks start another program.

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/FileDescriptor.h"
#include "support/Poll.h"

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
                          ChildInput input = ChildInput::None);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    // False when fork failed; a program that cannot be run exits with status 127.
    bool started() const { return _pid > 0; }

    bool running();

    // Writes to its standard input (ChildInput::Pipe); false when not all of it went.
    bool write(std::string_view bytes);
    // Ends its standard input: the child reads end of file.
    void closeInput() { _input.reset(); }

    // The exit status (128 + signal for a killed process), or nullopt while it still runs.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);

    // Sends `signal` (SIGTERM by default), waits up to 20 s (a sanitized program checks its heap on
    // the way out, slowly on a busy machine), then kills. Returns the exit status.
    int stop(int signal = SIGTERM);

    std::string output() const;

  private:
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
RunResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     const EnvironmentChanges& changes = {}, const std::string& input = {});

}  // namespace orvane::testing
