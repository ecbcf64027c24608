#include "platform/notify/NotificationPoster.h"

#include <gio/gio.h>

#include <utility>

#include "platform/util/GLibPtr.h"

namespace orvane::notify {

namespace {

constexpr const char* kSenderObjectPath = "/com/orvanelabs/translate";

}  // namespace

util::Result<std::unique_ptr<NotificationPoster>, std::string> NotificationPoster::connect(
    std::string_view name) {
    auto signal = splitName(name);
    if (!signal) {
        return signal.error();
    }
    auto connection = connectSessionBus();
    if (!connection) {
        return connection.error();
    }
    return std::unique_ptr<NotificationPoster>(new NotificationPoster(
        std::move(signal->interface), std::move(signal->member), std::move(*connection)));
}

NotificationPoster::NotificationPoster(std::string interface, std::string member,
                                       ConnectionPtr connection)
    : _interface(std::move(interface)),
      _member(std::move(member)),
      _connection(std::move(connection)) {}

NotificationPoster::~NotificationPoster() = default;

util::Result<void, std::string> NotificationPoster::post() {
    if (!_connection) {
        auto connection = connectSessionBus();
        if (!connection) {
            return connection.error();
        }
        _connection = std::move(*connection);
    }
    GError* rawError = nullptr;
    if (g_dbus_connection_emit_signal(_connection.get(), nullptr, kSenderObjectPath,
                                      _interface.c_str(), _member.c_str(), nullptr, &rawError) &&
        g_dbus_connection_flush_sync(_connection.get(), nullptr, &rawError)) {
        return {};
    }
    _connection.reset();
    return std::string(util::GErrorPtr(rawError)->message);
}

util::Result<void, std::string> postNotification(std::string_view name) {
    auto poster = NotificationPoster::connect(name);
    if (!poster) {
        return poster.error();
    }
    return (*poster)->post();
}

}  // namespace orvane::notify
