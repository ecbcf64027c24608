/*
 * Runs a GLib main loop and publishes it through an atomic pointer, so stop() can quit it and does
 * nothing when none is published.
 */
#include "platform/runloop/MainLoop.h"

#include <atomic>

#include "platform/util/GLibPtr.h"

namespace orvane::runloop {

namespace {
std::atomic<GMainLoop*> gLoop{nullptr};
}

void run() {
    const util::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
    gLoop.store(loop.get());
    g_main_loop_run(loop.get());
    gLoop.store(nullptr);
}

void stop() {
    if (GMainLoop* loop = gLoop.load()) {
        g_main_loop_quit(loop);
    }
}

}  // namespace orvane::runloop
