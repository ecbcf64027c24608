#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

namespace orvane::notify {

// Session-wide change notifications without payload, carried as D-Bus signals on the session
// bus. A notification name such as "com.example.thing.didChange" is split at its last dot into
// the signal's interface ("com.example.thing") and member ("didChange"). Signals from any sender
// on any object path count, whatever arguments they carry.
//
// What the observer and the poster share: the name's split and their private bus connections.

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Closes the connection before letting go of it: a private connection is not closed by GLib.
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

// The interface and member a notification name stands for; the reason when the name is no valid
// pair.
util::Result<SignalName, std::string> splitName(std::string_view name);

// A private connection to the session bus: ours to close, and never one that ends the process
// when the bus goes away (GLib's shared bus connection would). GLib's reason when no session bus
// is reachable.
util::Result<ConnectionPtr, std::string> connectSessionBus();

}  // namespace orvane::notify
