/*
 * Turns the runtime directory named in the environment into an open descriptor for the shared
 * folder, or into an error sorted by kind. The path is opened first and the owner and mode are
 * then read from the descriptor, so they describe the very folder handed back. The kind matters to
 * callers: CaptionStore stays quiet about Missing and logs the others.
 */
#include "OrvaneCameraExtension/captions/SharedContainer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::captions {

std::optional<std::filesystem::path> sharedContainerDirectory() {
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || runtimeDir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(runtimeDir) / kApplicationGroup;
}

util::Result<util::FileDescriptor, ContainerError> openSharedContainer() {
    using Kind = ContainerError::Kind;
    const auto folder = sharedContainerDirectory();
    if (!folder) {
        return ContainerError{Kind::Missing, std::string(kNoRuntimeDirectory)};
    }
    const std::string name = folder->string();
    util::FileDescriptor fd(
        ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // Kept at once, because later library calls such as lstat may overwrite errno before the
        // message is built.
        const int openErrno = errno;
        if (openErrno == ENOENT) {
            return ContainerError{Kind::Missing, name + ": " + std::strerror(openErrno)};
        }
        // A symbolic link (ELOOP, or ENOTDIR as O_DIRECTORY is checked first) or another kind
        // of file (ENOTDIR). Which one is looked up only to say so.
        if (openErrno == ELOOP || openErrno == ENOTDIR) {
            struct stat link {};
            // This second look at the path only picks the wording; if lstat fails, the message
            // says "another kind of file" and the result is Refused all the same.
            const bool isLink = ::lstat(folder->c_str(), &link) == 0 && S_ISLNK(link.st_mode);
            return ContainerError{Kind::Refused,
                                  name + ": not used, it is not a folder but " +
                                      (isLink ? "a symbolic link" : "another kind of file")};
        }
        return ContainerError{Kind::Failed, name + ": " + std::strerror(openErrno)};
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return ContainerError{Kind::Failed, name + ": " + std::strerror(errno)};
    }
    if (status.st_uid != ::geteuid()) {
        return ContainerError{Kind::Refused, name + ": not used, it belongs to user " +
                                                 std::to_string(status.st_uid) + ", not to " +
                                                 std::to_string(::geteuid())};
    }
    // Mode 0775 leaves the group write bit 0020 and is refused; 0755 leaves 0 and is accepted.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        // The mask drops the file type bits, so 040775 prints as "0775".
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        return ContainerError{Kind::Refused, name + ": not used, others may write to it (mode " +
                                                 mode + "; it should be 0700)"};
    }
    return fd;
}

}  // namespace orvane::captions
