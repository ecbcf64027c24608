#include "platform/notify/NotificationObserver.h"

#include <gio/gio.h>

#include <algorithm>
#include <utility>

#include "platform/util/GLibPtr.h"

namespace orvane::notify {

constexpr int kBusTimeoutMs = 5000;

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
        observer->_reconnectDelayMs = kFirstReconnectDelayMs;
        observer->scheduleReconnect();
        if (observer->_busEvents) {
            observer->_busEvents(BusEvent::Lost);
        }
    }

    static gboolean onReconnectTimer(gpointer self) {
        auto* observer = static_cast<NotificationObserver*>(self);
        observer->_reconnectTimer = 0;
        if (!observer->connect()) {
            observer->disconnect();
            observer->_reconnectDelayMs =
                std::min(observer->_reconnectDelayMs * 2, kLongestReconnectDelayMs);
            observer->scheduleReconnect();
        } else if (observer->_busEvents) {
            observer->_busEvents(BusEvent::Reconnected);
        }
        return G_SOURCE_REMOVE;
    }
};

util::Result<std::unique_ptr<NotificationObserver>, std::string> NotificationObserver::observe(
    std::string_view name, std::function<void()> callback, std::function<void(BusEvent)> busEvents,
    MissingBus whenMissing) {
    auto signal = splitName(name);
    if (!signal) {
        return signal.error();
    }
    std::unique_ptr<NotificationObserver> observer(
        new NotificationObserver(std::move(signal->interface), std::move(signal->member),
                                 std::move(callback), std::move(busEvents)));
    if (auto connected = observer->connect(); !connected) {
        if (whenMissing == MissingBus::Fail) {
            return connected.error();
        }
        // A session bus that comes up after us (a service started before the session's bus) is
        // waited for like one that went away.
        observer->disconnect();
        observer->_reconnectDelayMs = kFirstReconnectDelayMs;
        observer->scheduleReconnect();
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

util::Result<void, std::string> NotificationObserver::connect() {
    auto connection = connectSessionBus();
    if (!connection) {
        _connectError = connection.error();
        return connection.error();
    }
    _connection = std::move(*connection);
    // No destroy notify: GLib checks that a subscription still exists before it calls back, and
    // unsubscribing on the delivering thread leaves no call in flight.
    _subscription = g_dbus_connection_signal_subscribe(
        _connection.get(), nullptr, _interface.c_str(), _member.c_str(), nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &SignalDelivery::onSignal, this, nullptr);
    _closedHandler =
        g_signal_connect(_connection.get(), "closed", G_CALLBACK(&SignalDelivery::onClosed), this);

    // The match rule goes to the bus asynchronously; a reply to a later call proves it is there.
    GError* rawError = nullptr;
    const util::GVariantPtr reply(g_dbus_connection_call_sync(
        _connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        &rawError));
    if (!reply) {
        _connectError = util::GErrorPtr(rawError)->message;
        return _connectError;
    }
    _connectError.clear();
    return {};
}

// Also from the connection's own "closed" handler: GLib holds the connection for the length of
// the emission, so letting go of it here is safe.
void NotificationObserver::disconnect() {
    if (!_connection) {
        return;
    }
    g_signal_handler_disconnect(_connection.get(), _closedHandler);
    g_dbus_connection_signal_unsubscribe(_connection.get(), _subscription);
    _closedHandler = 0;
    _subscription = 0;
    _connection.reset();
}

void NotificationObserver::scheduleReconnect() {
    _reconnectTimer = g_timeout_add(_reconnectDelayMs, &SignalDelivery::onReconnectTimer, this);
}

}  // namespace orvane::notify
