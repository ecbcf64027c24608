#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "platform/util/FileDescriptor.h"

namespace orvane::util {

// The whole of a regular file, or nullopt when it is missing, unreadable, not a regular file, or
// larger than `maxBytes` (before reading or because it grew while it was read). The file is opened
// without blocking and checked before a byte is read, so a FIFO or a device put under the name
// neither stalls the caller nor feeds it without end: the camera reads the companion's files on
// its main thread. On nullopt errno tells why: the system's reason, EISDIR or EINVAL for a folder
// or another file that is not a regular one, EFBIG for one over `maxBytes`.
//
// Any thread.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes);

// The same for the file `name` inside an opened folder: the name is resolved from that folder, so
// a caller that checked the folder reads from the folder it checked, whatever its path names now.
std::optional<std::string> readRegularFile(const FileDescriptor& folder, const char* name,
                                           size_t maxBytes);

// Either file opened, checked and not yet read, with its status (device, inode, size, times), for
// a reader that takes it in pieces; nullopt in the same cases.
struct OpenedFile {
    FileDescriptor fd;
    struct stat status;
};
std::optional<OpenedFile> openRegularFile(const std::filesystem::path& path, size_t maxBytes);
std::optional<OpenedFile> openRegularFile(const FileDescriptor& folder, const char* name,
                                          size_t maxBytes);

}  // namespace orvane::util
