#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// GLib's connection type, without pulling GIO into every file that includes this one.
typedef struct _GDBusConnection GDBusConnection;

namespace orvane::notify {

// Session-wide change notifications without payload, carried as D-Bus signals on the session
// bus. A notification name such as "com.example.thing.didChange" is split at its last dot into
// the signal's interface ("com.example.thing") and member ("didChange"). Signals from any sender
// on any object path count, whatever arguments they carry.

// Closes a private bus connection and drops it.
struct BusConnectionClose {
    void operator()(GDBusConnection* connection) const;
};
using BusConnectionPtr = std::unique_ptr<GDBusConnection, BusConnectionClose>;

// What happened to the session bus under an observer.
enum class BusEvent {
    Lost,         // the bus went away; signals sent meanwhile are missed
    Reconnected,  // connected and subscribed again
};

// Receives one notification name while it exists. The callbacks run on the main context of the
// thread that created the observer (GLib's default main context when none was pushed, which is
// the camera's main loop), the notification callback once per signal. Create and destroy it on
// that thread: destruction unsubscribes, and no callback runs after it.
//
// When the session bus goes away (a session restart, a crashed dbus-daemon), the observer tries
// to connect again, a little later each time up to a few seconds apart, and subscribes again
// once the bus is back. `busEvents` hears of both.
class NotificationObserver {
  public:
    // Connects to the session bus, subscribes, and waits for one bus round trip, so that every
    // signal sent after this returns is received. nullptr, with the reason in `error`, when the
    // name is not a valid interface and member or no session bus is reachable.
    static std::unique_ptr<NotificationObserver> observe(
        std::string_view name, std::function<void()> callback, std::string& error,
        std::function<void(BusEvent)> busEvents = nullptr);
    ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

  private:
    friend struct SignalDelivery;
    NotificationObserver(std::string interface, std::string member, std::function<void()> callback,
                         std::function<void(BusEvent)> busEvents);

    // Connects, subscribes and waits for the round trip; false, with the reason, when any fails.
    bool connect(std::string& error);
    void disconnect();
    void scheduleReconnect();

    const std::string _interface;
    const std::string _member;
    std::function<void()> _callback;
    std::function<void(BusEvent)> _busEvents;
    // A private connection; none while the bus is gone.
    BusConnectionPtr _connection;
    unsigned _subscription = 0;
    unsigned long _closedHandler = 0;
    unsigned _reconnectTimer = 0;
    unsigned _reconnectDelayMs = 0;
};

// Sends one notification name, again and again, over one session-bus connection that it keeps
// for its whole life: a program that posts many times (a caption per recognised word) then costs
// the bus one client, not one connection and authentication per post. Not thread-safe.
class NotificationPoster {
  public:
    // nullptr, with the reason in `error`, when the name is not a valid interface and member or
    // no session bus is reachable.
    static std::unique_ptr<NotificationPoster> connect(std::string_view name, std::string& error);
    ~NotificationPoster();
    NotificationPoster(const NotificationPoster&) = delete;
    NotificationPoster& operator=(const NotificationPoster&) = delete;

    // Sends the notification from the object path "/com/orvanelabs/translate" and waits until
    // the bus has it. nullopt on success, else the reason; after a failure the connection is
    // closed and the next post connects anew, so a restarted bus is picked up again.
    [[nodiscard]] std::optional<std::string> post();

  private:
    NotificationPoster(std::string interface, std::string member, BusConnectionPtr connection);

    std::string _interface;
    std::string _member;
    BusConnectionPtr _connection;  // a private connection; none after a failure
};

// Sends one notification over a connection of its own (see NotificationPoster::post).
[[nodiscard]] std::optional<std::string> postNotification(std::string_view name);

}  // namespace orvane::notify
