#include "platform/notify/NotificationPoster.h"

#include <gio/gio.h>

#include <utility>

#include "platform/notify/SessionBus.h"

namespace orvane::notify {

namespace {

constexpr const char* kSenderObjectPath = "/com/orvanelabs/translate";

}  // namespace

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
