/*
 * Opens files read-only and accepts them only when the opened descriptor proves to be a regular
 * file within the size limit. The overloads differ in where a relative name is resolved: the
 * working directory or a given folder. Reading a whole file starts with the same open and check,
 * then applies the limit again to the bytes that arrive.
 */
#include "platform/util/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvane::util {

namespace {

std::optional<OpenedFile> openRegularFileAt(int folderFd, const char* path, size_t maxBytes) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before the type can
    // be checked.
    FileDescriptor fd(::openat(folderFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > maxBytes) {
        // Set by hand, since fstat succeeded and left no reason in errno.
        errno = S_ISDIR(status.st_mode) ? EISDIR : !S_ISREG(status.st_mode) ? EINVAL : EFBIG;
        return std::nullopt;
    }
    return OpenedFile{std::move(fd), status};
}

std::optional<std::string> readRegularFileAt(int folderFd, const char* path, size_t maxBytes) {
    std::optional<OpenedFile> file = openRegularFileAt(folderFd, path, maxBytes);
    if (!file) {
        return std::nullopt;
    }
    const FileDescriptor& fd = file->fd;
    std::string bytes;
    // The size only saves reallocations; the loop reads until end of file.
    bytes.reserve(size_t(file->status.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n == 0) {
            return bytes;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        // The subtraction cannot wrap, as bytes never grows past maxBytes. With a limit of 10 and
        // 8 bytes held, a read of 3 is refused.
        if (size_t(n) > maxBytes - bytes.size()) {
            errno = EFBIG;
            return std::nullopt;  // grew while it was read
        }
        bytes.append(chunk, size_t(n));
    }
}

}  // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes) {
    return readRegularFileAt(AT_FDCWD, path.c_str(), maxBytes);
}

std::optional<std::string> readRegularFile(const FileDescriptor& folder, const char* name,
                                           size_t maxBytes) {
    if (!folder) {
        return std::nullopt;
    }
    return readRegularFileAt(folder.get(), name, maxBytes);
}

std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path, size_t maxBytes) {
    return openRegularFileAt(AT_FDCWD, path.c_str(), maxBytes);
}

std::optional<OpenedFile> openRegularFile(const FileDescriptor& folder, const char* name,
                                          size_t maxBytes) {
    if (!folder) {
        return std::nullopt;
    }
    return openRegularFileAt(folder.get(), name, maxBytes);
}

}  // namespace orvane::util
