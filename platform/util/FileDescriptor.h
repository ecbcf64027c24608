#pragma once

#include <unistd.h>

#include <utility>

namespace orvane::util {

// Move-only owner of one file descriptor (a file, a socket, a pipe end); closes it when it goes.
// -1 is the empty value, so the result of open(2) or socket(2) can be wrapped before it is checked.
//
// Threads: like an int; whoever holds it closes it.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() { reset(); }

    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : _fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    int get() const { return _fd; }
    explicit operator bool() const { return _fd >= 0; }

    // Hands the descriptor over; the owner is empty afterwards.
    [[nodiscard]] int release() { return std::exchange(_fd, -1); }

    void reset(int fd = -1) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }

    // Closes now, for callers that must know whether the data reached the file: a write can fail
    // only at close (a full disk on a network file system). The owner is empty afterwards, even
    // when closing failed; errno then says why.
    [[nodiscard]] bool close() { return ::close(release()) == 0; }

  private:
    int _fd = -1;
};

}  // namespace orvane::util
