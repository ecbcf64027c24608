#pragma once

namespace orvane::runloop {

// The main thread's run loop: GLib's default main context. Change notifications are delivered
// here. run() does not return in normal operation.
void run();
// Makes run() return (tests and signal handling).
void stop();

}  // namespace orvane::runloop
