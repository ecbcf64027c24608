#include "platform/log/SystemLog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/util/Mutex.h"

namespace orvane::log {

namespace {

struct Sink {
    Mutex mutex;
    bool capturing GUARDED_BY(mutex) = false;
    std::vector<Entry> entries GUARDED_BY(mutex);
    bool opened GUARDED_BY(mutex) = false;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

}  // namespace

void write(Level level, std::string_view message) {
    Sink& s = sink();
    MutexLocker guard(s.mutex);
    if (!s.opened) {
        openlog("orvane-camera", LOG_PID, LOG_USER);
        s.opened = true;
    }
    syslog(level == Level::Error ? LOG_ERR : LOG_INFO, "%.*s", int(message.size()), message.data());
    if (s.capturing) {
        s.entries.push_back({level, std::string(message)});
    }
}

void info(std::string_view message) { write(Level::Info, message); }

void error(std::string_view message) { write(Level::Error, message); }

void fatal(std::string_view message) {
    write(Level::Error, message);
    std::string line(message);
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

Capture::Capture() {
    MutexLocker guard(sink().mutex);
    sink().capturing = true;
    sink().entries.clear();
}

Capture::~Capture() {
    MutexLocker guard(sink().mutex);
    sink().capturing = false;
    sink().entries.clear();
}

std::vector<Entry> Capture::entries() const {
    MutexLocker guard(sink().mutex);
    return sink().entries;
}

size_t Capture::count(Level level, std::string_view message) const {
    MutexLocker guard(sink().mutex);
    size_t n = 0;
    for (const auto& e : sink().entries) {
        n += (e.level == level && e.message == message) ? 1 : 0;
    }
    return n;
}

void Capture::clear() {
    MutexLocker guard(sink().mutex);
    sink().entries.clear();
}

}  // namespace orvane::log
