#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

#include "platform/notify/SessionBus.h"

namespace orvane::notify {

// What happened to the session bus under an observer.
enum class BusEvent {
    Lost,         // the bus went away; signals sent meanwhile are missed
    Reconnected,  // connected and subscribed again
};

// Receives one notification name while it exists (see SessionBus.h for how a name becomes a D-Bus
// signal). The callbacks run on the main context of the thread that created the observer (GLib's
// default main context when none was pushed, which is the camera's main loop), the notification
// callback once per signal. Create and destroy it on
// that thread: destruction unsubscribes, and no callback runs after it.
//
// When the session bus goes away (a session restart, a crashed dbus-daemon), the observer tries
// to connect again, a little later each time up to a few seconds apart, and subscribes again
// once the bus is back. `busEvents` hears of both.
class NotificationObserver {
  public:
    // What observe() does when no session bus is reachable yet.
    enum class MissingBus {
        Fail,   // give the reason instead of an observer
        Retry,  // give an observer that connects once the bus is there, trying as after a loss;
                // `busEvents` hears Reconnected when it has
    };

    // Connects to the session bus, subscribes, and waits for one bus round trip, so that every
    // signal sent after this returns is received. The reason instead of an observer when the
    // name is not a valid interface and member, or when no session bus is reachable and
    // `whenMissing` is Fail.
    static util::Result<std::unique_ptr<NotificationObserver>, std::string> observe(
        std::string_view name, std::function<void()> callback,
        std::function<void(BusEvent)> busEvents = nullptr,
        MissingBus whenMissing = MissingBus::Fail);
    ~NotificationObserver();

    // Whether it is subscribed on a bus now.
    bool connected() const { return _connection != nullptr; }
    // Why the last attempt to connect failed (empty when none has).
    const std::string& connectError() const { return _connectError; }
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

  private:
    friend struct SignalDelivery;
    NotificationObserver(std::string interface, std::string member, std::function<void()> callback,
                         std::function<void(BusEvent)> busEvents);

    // Connects, subscribes and waits for the round trip; false, with the reason, when any fails.
    util::Result<void, std::string> connect();
    void disconnect();
    void scheduleReconnect();

    const std::string _interface;
    const std::string _member;
    std::function<void()> _callback;
    std::function<void(BusEvent)> _busEvents;
    // Owned, a private connection; none while the bus is gone.
    ConnectionPtr _connection;
    unsigned _subscription = 0;
    unsigned long _closedHandler = 0;
    unsigned _reconnectTimer = 0;
    unsigned _reconnectDelayMs = 0;
    std::string _connectError;
};

}  // namespace orvane::notify
