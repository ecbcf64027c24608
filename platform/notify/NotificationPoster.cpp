#include "platform/notify/NotificationPoster.h"

#include <gio/gio.h>

#include <utility>

#include "platform/util/GLibPtr.h"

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
        std::move(signal->interface), std::move(signal->member), std::move(connection)));
}

NotificationPoster::NotificationPoster(std::string interface, std::string member,
                                       ConnectionPtr connection)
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
    if (g_dbus_connection_emit_signal(_connection.get(), nullptr, kSenderObjectPath,
                                      _interface.c_str(), _member.c_str(), nullptr, &rawError) &&
        g_dbus_connection_flush_sync(_connection.get(), nullptr, &rawError)) {
        return std::nullopt;
    }
    _connection.reset();
    return std::string(GErrorPtr(rawError)->message);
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
