#pragma once

#include <sys/types.h>

#include <string>

#include "platform/util/FileDescriptor.h"
#include "platform/util/Result.h"

namespace orvane::runloop {

// Keeps a second copy of a program from running beside the first: an exclusive flock(2) on a
// file, held as long as the object lives. The kernel lets the lock go when its holder ends,
// however it ends (a crash, SIGKILL), so a file left behind never blocks the next start, and two
// copies started at the same moment cannot both win. The holder writes its pid into the file so
// that the one refused can name it.
//
// Threads: any; the lock belongs to the process (the descriptor is not inherited by children).
class InstanceLock {
  public:
    struct Error {
        // Another process holds the lock: its pid, 0 when it has not written it yet.
        bool heldElsewhere = false;
        pid_t holder = 0;
        // Otherwise errno of the open or lock that failed.
        int errorNumber = 0;
    };

    // Creates `path` (mode 0600, never through a symbolic link) when missing and locks it without
    // waiting.
    static util::Result<InstanceLock, Error> acquire(const std::string& path);

  private:
    explicit InstanceLock(util::FileDescriptor file) : _file(std::move(file)) {}

    util::FileDescriptor _file;
};

}  // namespace orvane::runloop
