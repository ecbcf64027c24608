#include "platform/notify/NotificationCenter.h"

#include <gio/gio.h>

#include <utility>

namespace orvane::notify {

namespace {

constexpr const char* kSenderObjectPath = "/com/orvanelabs/translate";
constexpr int kBusTimeoutMs = 5000;

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ConnectionClose {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ConnectionClose>;

struct SignalName {
    std::string interface;
    std::string member;
};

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
ConnectionPtr connectSessionBus(std::string& error) {
    GError* rawError = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError);
    if (!address) {
        error = ErrorPtr(rawError)->message;
        return nullptr;
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    g_free(address);
    if (!connection) {
        error = ErrorPtr(rawError)->message;
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

}  // namespace

struct SignalDelivery {
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant*, gpointer self) {
        static_cast<NotificationObserver*>(self)->_callback();
    }
};

std::unique_ptr<NotificationObserver> NotificationObserver::observe(std::string_view name,
                                                                    std::function<void()> callback,
                                                                    std::string& error) {
    auto signal = splitName(name, error);
    if (!signal) {
        return nullptr;
    }
    ConnectionPtr connection = connectSessionBus(error);
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<NotificationObserver> observer(
        new NotificationObserver(connection.release(), std::move(callback)));
    // No destroy notify: GLib checks that a subscription still exists before it calls back, and
    // unsubscribing on the delivering thread leaves no call in flight.
    observer->_subscription = g_dbus_connection_signal_subscribe(
        observer->_connection, nullptr, signal->interface.c_str(), signal->member.c_str(), nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SignalDelivery::onSignal, observer.get(), nullptr);

    // The match rule goes to the bus asynchronously; a reply to a later call proves it is there.
    GError* rawError = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        observer->_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, &rawError);
    if (!reply) {
        error = ErrorPtr(rawError)->message;
        return nullptr;
    }
    g_variant_unref(reply);
    return observer;
}

NotificationObserver::NotificationObserver(GDBusConnection* connection,
                                           std::function<void()> callback)
    : _connection(connection), _callback(std::move(callback)) {}

NotificationObserver::~NotificationObserver() {
    if (_subscription != 0) {
        g_dbus_connection_signal_unsubscribe(_connection, _subscription);
    }
    ConnectionClose{}(_connection);
}

std::unique_ptr<NotificationPoster> NotificationPoster::connect(std::string_view name,
                                                                std::string& error) {
    auto signal = splitName(name, error);
    if (!signal) {
        return nullptr;
    }
    ConnectionPtr connection = connectSessionBus(error);
    if (!connection) {
        return nullptr;
    }
    return std::unique_ptr<NotificationPoster>(new NotificationPoster(
        std::move(signal->interface), std::move(signal->member), connection.release()));
}

NotificationPoster::NotificationPoster(std::string interface, std::string member,
                                       GDBusConnection* connection)
    : _interface(std::move(interface)), _member(std::move(member)), _connection(connection) {}

NotificationPoster::~NotificationPoster() {
    if (_connection) {
        ConnectionClose{}(_connection);
    }
}

std::optional<std::string> NotificationPoster::post() {
    if (!_connection) {
        std::string error;
        ConnectionPtr connection = connectSessionBus(error);
        if (!connection) {
            return error;
        }
        _connection = connection.release();
    }
    GError* rawError = nullptr;
    if (g_dbus_connection_emit_signal(_connection, nullptr, kSenderObjectPath, _interface.c_str(),
                                      _member.c_str(), nullptr, &rawError) &&
        g_dbus_connection_flush_sync(_connection, nullptr, &rawError)) {
        return std::nullopt;
    }
    ConnectionClose{}(std::exchange(_connection, nullptr));
    return std::string(ErrorPtr(rawError)->message);
}

std::optional<std::string> postNotification(std::string_view name) {
    std::string error;
    auto poster = NotificationPoster::connect(name, error);
    if (!poster) {
        return error;
    }
    return poster->post();
}

}  // namespace orvane::notify
