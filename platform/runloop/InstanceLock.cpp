#include "platform/runloop/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvane::runloop {

namespace {

// The pid the holder wrote, 0 when the file holds none (yet).
pid_t holderOf(int fd) {
    char text[32] = {};
    const ssize_t length = pread(fd, text, sizeof text - 1, 0);
    if (length <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && (*end == '\n' || *end == '\0') ? pid_t(pid) : 0;
}

}  // namespace

util::Result<InstanceLock, InstanceLock::Error> InstanceLock::acquire(const std::string& path) {
    util::FileDescriptor file(
        open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!file) {
        return Error{.errorNumber = errno};
    }
    int locked = 0;
    do {
        locked = flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            return Error{.heldElsewhere = true, .holder = holderOf(file.get())};
        }
        return Error{.errorNumber = errno};
    }
    // Ours now: the pid is only for the message of a copy refused later, so a failed write
    // changes nothing else.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(file.get(), 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(file.get(), pid.data(), pid.size(), 0);
    }
    return InstanceLock(std::move(file));
}

}  // namespace orvane::runloop
