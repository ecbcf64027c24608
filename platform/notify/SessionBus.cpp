/*
 * Turns notification names into checked D-Bus signal parts and opens private session-bus
 * connections. Both functions hand failures back as text in the Result, so a malformed name or an
 * unreachable bus raises no exception here. A connection that is returned belongs to its
 * ConnectionPtr, whose deleter closes it synchronously before dropping the reference.
 */
#include "platform/notify/SessionBus.h"

#include <gio/gio.h>

#include "platform/util/GLibPtr.h"

namespace orvane::notify {

void ConnectionClose::operator()(GDBusConnection* connection) const {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

util::Result<SignalName, std::string> splitName(std::string_view name) {
    const size_t dot = name.rfind('.');
    // A name without a dot is refused at once. An interface needs at least two elements, so
    // "thing.didChange" fails on "thing", and "com.example." fails on its empty member.
    if (dot != std::string_view::npos) {
        SignalName parts{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
        if (g_dbus_is_interface_name(parts.interface.c_str()) &&
            g_dbus_is_member_name(parts.member.c_str())) {
            return parts;
        }
    }
    return "not a D-Bus interface and member: " + std::string(name);
}

util::Result<ConnectionPtr, std::string> connectSessionBus() {
    GError* rawError = nullptr;
    const util::GCharPtr address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    if (!address) {
        return std::string(util::GErrorPtr(rawError)->message);
    }
    ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    // rawError was still null going into this call, as GLib requires, because a failed address
    // lookup has already returned.
    if (!connection) {
        return std::string(util::GErrorPtr(rawError)->message);
    }
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

}  // namespace orvane::notify
