#pragma once

#include <string_view>

namespace orvane::runloop {

// Tells the service manager that started us (systemd, through $NOTIFY_SOCKET) how we are doing,
// e.g. "READY=1" once the camera is published. Without $NOTIFY_SOCKET it does nothing and returns
// false; it never blocks.
bool notifyServiceManager(std::string_view state);

}  // namespace orvane::runloop
