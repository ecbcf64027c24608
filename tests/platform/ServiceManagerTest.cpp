/*
 * Checks that a state string reaches the datagram socket named by NOTIFY_SOCKET, and that false is
 * returned when the variable is unset or names nothing usable. A receiving socket is bound first,
 * the variable is then pointed at it, and the datagram is read back after sending.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runloop/ServiceManager.h"
#include "platform/util/FileDescriptor.h"
#include "support/TestEnvironment.h"

namespace orvane::runloop {
namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& name) {
        _fd.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, name.data(), name.size());
        // A leading '@' is the written form of an abstract socket name, which the kernel
        // recognises by a leading NUL byte.
        if (address.sun_path[0] == '@') {
            address.sun_path[0] = '\0';
        }
        // The length covers just the name's bytes. In an abstract name trailing zeros count, so
        // passing the whole structure's size would bind a different name.
        bound = bind(_fd.get(), reinterpret_cast<sockaddr*>(&address),
                     socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
        // After five seconds without a datagram recv fails and receive() gives nullopt, so a lost
        // message fails the test instead of hanging it.
        timeval timeout{5, 0};
        setsockopt(_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    std::optional<std::string> receive() {
        char buffer[256];
        const ssize_t n = recv(_fd.get(), buffer, sizeof(buffer), 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, size_t(n)));
    }

    bool bound = false;

  private:
    util::FileDescriptor _fd;
};

class ScopedNotifySocketVariable {
  public:
    explicit ScopedNotifySocketVariable(const char* value) {
        if (value) {
            setenv("NOTIFY_SOCKET", value, 1);
        } else {
            unsetenv("NOTIFY_SOCKET");
        }
    }
    ~ScopedNotifySocketVariable() { unsetenv("NOTIFY_SOCKET"); }
};

TEST(ServiceManager, SendsTheStateToAPathOrAbstractSocket) {
    testing::ScopedEnvironment dir;
    // Abstract names live outside the file system, so the temporary directory cannot keep them
    // apart; the process id does that for concurrent runs.
    const std::string names[] = {
        (dir.runtimeDir() / "notify").string(),
        "@orvane-test-notify-" + std::to_string(getpid()),
    };
    for (const auto& name : names) {
        NotifySocket socket(name);
        ASSERT_TRUE(socket.bound) << name;
        ScopedNotifySocketVariable variable(name.c_str());
        EXPECT_TRUE(notifyServiceManager("READY=1")) << name;
        EXPECT_EQ(socket.receive(), "READY=1") << name;
    }
}

TEST(ServiceManager, DoesNothingWithoutAUsableSocket) {
    testing::ScopedEnvironment dir;
    const std::string missing = (dir.runtimeDir() / "nobody-listens").string();
    // At 201 characters this exceeds the 108 bytes Linux gives sun_path.
    const std::string tooLong = "/" + std::string(200, 'x');
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/path", "@",
                              missing.c_str(), tooLong.c_str()}) {
        ScopedNotifySocketVariable variable(value);
        EXPECT_FALSE(notifyServiceManager("READY=1")) << (value ? value : "(unset)");
    }
}

}  // namespace
}  // namespace orvane::runloop
