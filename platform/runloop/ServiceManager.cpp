/*
 * Sends a state string as one datagram to the Unix socket named in the environment, with a socket
 * opened and closed for each call. A missing or unusable name, or a send that fails, gives false.
 */
#include "platform/runloop/ServiceManager.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "platform/util/FileDescriptor.h"

namespace orvane::runloop {

bool notifyServiceManager(std::string_view state) {
    const char* socketPath = getenv("NOTIFY_SOCKET");
    if (socketPath == nullptr) {
        return false;
    }
    const size_t length = strlen(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path, or an abstract socket written with a leading '@'.
    if (length < 2 || length >= sizeof(address.sun_path) ||
        (socketPath[0] != '/' && socketPath[0] != '@')) {
        return false;
    }
    memcpy(address.sun_path, socketPath, length);
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const util::FileDescriptor fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return false;
    }
    // Counts the name's own bytes and no terminating NUL: an abstract name is matched by its full
    // length, so trailing zeros would address another socket.
    const socklen_t addressLength = socklen_t(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent = sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
    return sent == ssize_t(state.size());
}

}  // namespace orvane::runloop
