#include "platform/log/SystemLog.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/util/Mutex.h"

namespace orvane::log {

namespace {

// Each program logs under its own name: orvane-snapshot renders through the camera's code.
const char* identity() {
    return program_invocation_short_name;
}

struct Sink {
    util::Mutex mutex;
    bool capturing GUARDED_BY(mutex) = false;
    std::vector<Entry> entries GUARDED_BY(mutex);
    bool opened GUARDED_BY(mutex) = false;
    int silences GUARDED_BY(mutex) = 0;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

// Whether standard error is systemd's journal: systemd names the stream it connects in
// JOURNAL_STREAM as "device:inode".
bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (!stream || ::fstat(STDERR_FILENO, &status) != 0) {
        return false;
    }
    const std::string expected =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return expected == stream;
}

// One entry as one line on standard error. The journal reads the level from a "<priority>"
// prefix; a terminal gets it spelled out.
void writeToStandardError(Level level, std::string_view message, bool journal) {
    std::string line;
    if (journal) {
        line = level == Level::Error ? "<3>" : "<6>";
    } else {
        line = std::string(identity()) + (level == Level::Error ? ": error: " : ": info: ");
    }
    for (const char c : message) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += size_t(n);
    }
}

}  // namespace

void write(Level level, std::string_view message) {
    Sink& s = sink();
    util::MutexLocker guard(s.mutex);
    // When standard error is the journal, syslog would land in that same journal a second time.
    const bool journal = standardErrorIsJournal();
    if (!journal) {
        if (!s.opened) {
            openlog(identity(), LOG_PID, LOG_USER);
            s.opened = true;
        }
        syslog(level == Level::Error ? LOG_ERR : LOG_INFO, "%.*s", int(message.size()),
               message.data());
    }
    if (s.silences == 0) {
        writeToStandardError(level, message, journal);
    }
    if (s.capturing) {
        s.entries.push_back({level, std::string(message)});
    }
}

void info(std::string_view message) {
    write(Level::Info, message);
}

void error(std::string_view message) {
    write(Level::Error, message);
}

void fatal(std::string_view message) {
    write(Level::Error, message);
    std::abort();
}

Silence::Silence() {
    util::MutexLocker guard(sink().mutex);
    ++sink().silences;
}

Silence::~Silence() {
    util::MutexLocker guard(sink().mutex);
    --sink().silences;
}

Capture::Capture() {
    util::MutexLocker guard(sink().mutex);
    sink().capturing = true;
    sink().entries.clear();
}

Capture::~Capture() {
    util::MutexLocker guard(sink().mutex);
    sink().capturing = false;
    sink().entries.clear();
}

std::vector<Entry> Capture::entries() const {
    util::MutexLocker guard(sink().mutex);
    return sink().entries;
}

size_t Capture::count(Level level, std::string_view message) const {
    util::MutexLocker guard(sink().mutex);
    size_t n = 0;
    for (const auto& e : sink().entries) {
        n += (e.level == level && e.message == message) ? 1 : 0;
    }
    return n;
}

void Capture::clear() {
    util::MutexLocker guard(sink().mutex);
    sink().entries.clear();
}

}  // namespace orvane::log
