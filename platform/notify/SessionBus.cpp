#include "platform/notify/SessionBus.h"

namespace orvane::notify {

util::Result<SignalName, std::string> splitName(std::string_view name) {
    const size_t dot = name.rfind('.');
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
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &rawError);
    if (!address) {
        return std::string(ErrorPtr(rawError)->message);
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError);
    g_free(address);
    if (!connection) {
        return std::string(ErrorPtr(rawError)->message);
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

}  // namespace orvane::notify
