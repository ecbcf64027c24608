#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/util/Result.h"

// GLib's connection type, without pulling GIO into every file that includes this one.
typedef struct _GDBusConnection GDBusConnection;

namespace orvane::notify {

// Session-wide change notifications without payload, carried as D-Bus signals on the session
// bus. A notification name such as "com.example.thing.didChange" is split at its last dot into
// the signal's interface ("com.example.thing") and member ("didChange"). Signals from any sender
// on any object path count, whatever arguments they carry.
//
// What the observer and the poster share: the name's split and their private bus connections.

// Closes the connection before letting go of it: a private connection is not closed by GLib.
struct ConnectionClose {
    void operator()(GDBusConnection* connection) const;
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
