#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

#include "platform/notify/SessionBus.h"

namespace orvane::notify {

// Sends one notification name (see SessionBus.h for how a name becomes a D-Bus signal), again and
// again, over one session-bus connection that it keeps for its whole life: a program that posts
// many times (a caption per recognised word) then costs the bus one client, not one connection and
// authentication per post. Not thread-safe.
class NotificationPoster {
  public:
    // nullptr, with the reason in `error`, when the name is not a valid interface and member or
    // no session bus is reachable.
    static util::Result<std::unique_ptr<NotificationPoster>, std::string> connect(
        std::string_view name);
    ~NotificationPoster();
    NotificationPoster(const NotificationPoster&) = delete;
    NotificationPoster& operator=(const NotificationPoster&) = delete;

    // Sends the notification from the object path "/com/orvanelabs/translate" and waits until
    // the bus has it. nullopt on success, else the reason; after a failure the connection is
    // closed and the next post connects anew, so a restarted bus is picked up again.
    util::Result<void, std::string> post();

  private:
    NotificationPoster(std::string interface, std::string member, ConnectionPtr connection);

    std::string _interface;
    std::string _member;
    ConnectionPtr _connection;  // a private connection; none after a failure
};

// Sends one notification over a connection of its own (see NotificationPoster::post).
util::Result<void, std::string> postNotification(std::string_view name);

}  // namespace orvane::notify
