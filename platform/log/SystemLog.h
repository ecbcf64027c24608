#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {

enum class Level { Info, Error };

// The system log: syslog(3), which journald records with its level. No log file, no standard
// output. Thread-safe.
void info(std::string_view message);
void error(std::string_view message);
void write(Level level, std::string_view message);

// Stops the process: the message goes to the log and to standard error, then the process
// terminates abnormally.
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

}  // namespace orvane::log
