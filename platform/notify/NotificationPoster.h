#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

#include "platform/notify/SessionBus.h"

namespace orvane::notify {

// Sends one notification name (see SessionBus.h for how a name becomes a D-Bus signal), again and
// again, over one session-bus connection that it keeps for its whole life: a program that posts
// many times (a caption per recognised word) then costs the bus one client, not one connection and
// authentication per post. Every exchange with the bus (connecting, each post) waits `timeout` at
// most: a bus that takes the connection but never answers (a stopped dbus-daemon) is then named
// in the reason ("the session bus at unix:path=... did not answer within 3 s"). Not thread-safe.
inline constexpr std::chrono::milliseconds kSessionBusTimeout{3000};

class NotificationPoster {
  public:
    // The reason when the name is not a valid interface and member, or no session bus is
    // reachable or answers within `timeout`.
    static util::Result<std::unique_ptr<NotificationPoster>, std::string> connect(
        std::string_view name, std::chrono::milliseconds timeout = kSessionBusTimeout);
    ~NotificationPoster();
    NotificationPoster(const NotificationPoster&) = delete;
    NotificationPoster& operator=(const NotificationPoster&) = delete;

    // Sends the notification from the object path "/com/orvanelabs/translate" and waits until
    // the bus has passed it on (it answered a call sent after it). Nothing on success, else the
    // reason; after a failure the connection is closed and the next post connects anew, so a
    // restarted bus is picked up again.
    util::Result<void, std::string> post();

  private:
    NotificationPoster(std::string interface, std::string member,
                       std::chrono::milliseconds timeout);
    util::Result<void, std::string> connectBus();

    std::string _interface;
    std::string _member;
    const std::chrono::milliseconds _timeout;
    std::string _address;       // the bus's, for messages
    ConnectionPtr _connection;  // a private connection; none after a failure
};

// Sends one notification over a connection of its own (see NotificationPoster::post).
util::Result<void, std::string> postNotification(
    std::string_view name, std::chrono::milliseconds timeout = kSessionBusTimeout);

}  // namespace orvane::notify
