/*
 * Sends and receives D-Bus signals without arguments over private session-bus connections, after
 * checking each name and cutting it into interface and member. An observer passes each matching
 * signal to its callback; when its connection closes, it drops it and retries from a one-shot
 * timer, with a growing delay, until a connect succeeds. The subscription, the closed handler and
 * the timer all carry the raw observer pointer, so they must be gone before the observer is. A
 * poster has no timer: after a failure it connects again inside the next post.
 */
#include "platform/notify/NotificationCenter.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/util/GLibPtr.h"

namespace orvane::notify {

namespace {

constexpr const char* kSenderObjectPath = "/com/orvanelabs/translate";
constexpr int kBusTimeoutMs = 5000;

struct SignalName {
    std::string interface;
    std::string member;
};

// D-Bus wants at least two elements in an interface name, so the whole name needs two dots:
// "com.didChange" leaves the interface "com" and is refused. A name without a dot, or ending in
// one, is refused too. The parts are copied because GLib's checks need terminated strings.
std::optional<SignalName> splitName(std::string_view name, std::string& error) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        SignalName parts{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
        if (g_dbus_is_interface_name(parts.interface.c_str()) &&
            g_dbus_is_member_name(parts.member.c_str())) {
            return parts;
        }
    }
    error = "not a D-Bus interface and member: " + std::string(name);
    return std::nullopt;
}

// A private connection to the session bus: ours to close, and never one that ends the process
// when the bus goes away (GLib's shared bus connection would).
BusConnectionPtr connectSessionBus(std::string& error) {
    // Set by GLib on failure and then ours to free: the temporary GErrorPtr does so at the end of
    // its statement, once the text is copied. Both calls can share it because a failed first call
    // returns.
    GError* rawError = nullptr;
    const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    if (!address) {
        error = GErrorPtr(rawError)->message;
        return nullptr;
    }
    BusConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    if (!connection) {
        error = GErrorPtr(rawError)->message;
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

}  // namespace

void BusConnectionClose::operator()(GDBusConnection* connection) const {
    // Closed explicitly because GLib may hold references of its own, and then the unref alone
    // would not end the connection. The result is ignored, so a connection that is already closed
    // takes the same path.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

// Retry delays while the bus is gone: soon at first (a restarted bus is back within a second),
// then no more often than every few seconds.
constexpr unsigned kFirstReconnectDelayMs = 100;
constexpr unsigned kLongestReconnectDelayMs = 4000;

struct SignalDelivery {
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, gpointer self) {
        static_cast<NotificationObserver*>(self)->_callback();
    }

    // The connection is closed when the bus goes away; GLib says so on the creating thread's
    // main context.
    static void onClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto* observer = static_cast<NotificationObserver*>(self);
        observer->disconnect();
        // Reset on each loss, since a successful reconnect leaves the delay where it had grown to.
        observer->_reconnectDelayMs = kFirstReconnectDelayMs;
        observer->scheduleReconnect();
        if (observer->_busEvents) {
            observer->_busEvents(BusEvent::Lost);
        }
    }

    static gboolean onReconnectTimer(gpointer self) {
        auto* observer = static_cast<NotificationObserver*>(self);
        // Returning G_SOURCE_REMOVE ends this timer, so its id is forgotten first; otherwise the
        // destructor could remove a source that no longer exists.
        observer->_reconnectTimer = 0;
        std::string error;
        if (!observer->connect(error)) {
            // A connect that failed at the round trip has already stored and subscribed its
            // connection. Dropping it here keeps its closed handler from starting a second retry
            // timer.
            observer->disconnect();
            // From 100 ms the waits run 200, 400, 800, 1600, 3200, then 4000, because doubling
            // 3200 gives 6400 and the cap applies.
            observer->_reconnectDelayMs =
                std::min(observer->_reconnectDelayMs * 2, kLongestReconnectDelayMs);
            observer->scheduleReconnect();
        } else if (observer->_busEvents) {
            observer->_busEvents(BusEvent::Reconnected);
        }
        return G_SOURCE_REMOVE;
    }
};

std::unique_ptr<NotificationObserver> NotificationObserver::observe(
    std::string_view name, std::function<void()> callback, std::string& error,
    std::function<void(BusEvent)> busEvents) {
    auto signal = splitName(name, error);
    if (!signal) {
        return nullptr;
    }
    std::unique_ptr<NotificationObserver> observer(
        new NotificationObserver(std::move(signal->interface), std::move(signal->member),
                                 std::move(callback), std::move(busEvents)));
    // On failure the observer's destructor undoes whatever connect had set up.
    if (!observer->connect(error)) {
        return nullptr;
    }
    return observer;
}

NotificationObserver::NotificationObserver(std::string interface, std::string member,
                                           std::function<void()> callback,
                                           std::function<void(BusEvent)> busEvents)
    : _interface(std::move(interface)),
      _member(std::move(member)),
      _callback(std::move(callback)),
      _busEvents(std::move(busEvents)) {}

NotificationObserver::~NotificationObserver() {
    if (_reconnectTimer != 0) {
        g_source_remove(_reconnectTimer);
    }
    disconnect();
}

// False can leave a subscribed connection behind when only the round trip failed, so the caller
// must then disconnect or destroy the observer.
bool NotificationObserver::connect(std::string& error) {
    _connection = connectSessionBus(error);
    if (!_connection) {
        return false;
    }
    // No destroy notify: GLib checks that a subscription still exists before it calls back, and
    // unsubscribing on the delivering thread leaves no call in flight.
    _subscription = g_dbus_connection_signal_subscribe(
        _connection.get(), nullptr, _interface.c_str(), _member.c_str(), nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SignalDelivery::onSignal, this, nullptr);
    _closedHandler =
        g_signal_connect(_connection.get(), "closed", G_CALLBACK(&SignalDelivery::onClosed), this);

    // The match rule goes to the bus asynchronously; a reply to a later call proves it is there.
    GError* rawError = nullptr;
    const GVariantPtr reply(g_dbus_connection_call_sync(
        _connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &rawError));
    if (!reply) {
        error = GErrorPtr(rawError)->message;
        return false;
    }
    return true;
}

// Also from the connection's own "closed" handler: GLib holds the connection for the length of
// the emission, so letting go of it here is safe.
void NotificationObserver::disconnect() {
    // Makes a repeated call harmless, as when the observer is destroyed while waiting for the bus.
    if (!_connection) {
        return;
    }
    // The handler goes before the connection is closed, so that our own close is not taken for a
    // lost bus and answered with a reconnect.
    g_signal_handler_disconnect(_connection.get(), _closedHandler);
    g_dbus_connection_signal_unsubscribe(_connection.get(), _subscription);
    _closedHandler = 0;
    _subscription = 0;
    _connection.reset();
}

// Overwrites the timer id, so no timer may be pending: onClosed runs while connected, and
// onReconnectTimer has cleared the id.
void NotificationObserver::scheduleReconnect() {
    _reconnectTimer = g_timeout_add(_reconnectDelayMs, &SignalDelivery::onReconnectTimer, this);
}

std::unique_ptr<NotificationPoster> NotificationPoster::connect(std::string_view name,
                                                                std::string& error) {
    auto signal = splitName(name, error);
    if (!signal) {
        return nullptr;
    }
    BusConnectionPtr connection = connectSessionBus(error);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<NotificationPoster>(new NotificationPoster(
        std::move(signal->interface), std::move(signal->member), std::move(connection)));
}

NotificationPoster::NotificationPoster(std::string interface, std::string member,
                                       BusConnectionPtr connection)
    : _interface(std::move(interface)),
      _member(std::move(member)),
      _connection(std::move(connection)) {}

NotificationPoster::~NotificationPoster() = default;

std::optional<std::string> NotificationPoster::post() {
    if (!_connection) {
        std::string error;
        _connection = connectSessionBus(error);
        if (!_connection) {
            return error;
        }
    }
    GError* rawError = nullptr;
    // Emitting only queues the signal; the flush waits until it is written out. It is skipped when
    // emitting fails, so rawError is set at most once.
    if (g_dbus_connection_emit_signal(_connection.get(), nullptr, kSenderObjectPath,
                                      _interface.c_str(), _member.c_str(), nullptr, &rawError) &&
        g_dbus_connection_flush_sync(_connection.get(), nullptr, &rawError)) {
        return std::nullopt;
    }
    // The failed signal is not sent again; the caller gets the reason and decides whether to post
    // once more.
    _connection.reset();
    return std::string(GErrorPtr(rawError)->message);
}

std::optional<std::string> postNotification(std::string_view name) {
    std::string error;
    auto poster = NotificationPoster::connect(name, error);
    if (!poster) {
        return error;
    }
    // The poster closes its connection on return, which loses nothing queued because a successful
    // post has flushed.
    return poster->post();
}

}  // namespace orvane::notify
