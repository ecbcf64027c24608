#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {

enum class Level { Info, Error };

// The camera's log. Every entry goes to standard error as one line with its level, so that a user
// running the camera in a terminal or a container sees it, and to syslog(3). Under systemd, where
// standard error is the journal, the level travels as the journal's "<priority>" prefix and the
// syslog copy is left out (it would reach the same journal twice). No log file, no standard
// output. Thread-safe.
void info(std::string_view message);
void error(std::string_view message);
void write(Level level, std::string_view message);

// Stops the process: the message goes to the log, then the process terminates abnormally.
[[noreturn]] void fatal(std::string_view message);

struct Entry {
    Level level;
    std::string message;
};

// Collects every entry written while it exists (in addition to syslog), for tests.
// Only one capture may exist at a time.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Entry> entries() const;
    // How many entries carry exactly this message at this level.
    size_t count(Level level, std::string_view message) const;
    void clear();
};

// Keeps entries off standard error while it exists (syslog and a Capture still get them), for a
// test that meets a condition on purpose (no session bus, say) and would otherwise print the
// error line a user must act on. Several may exist at once.
class Silence {
  public:
    Silence();
    ~Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;
};

}  // namespace orvane::log
