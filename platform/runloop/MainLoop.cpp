#include "platform/runloop/MainLoop.h"

#include <glib.h>

#include <atomic>

namespace orvane::runloop {

namespace {
std::atomic<GMainLoop*> gLoop{nullptr};
}

void run() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gLoop.store(loop);
    g_main_loop_run(loop);
    gLoop.store(nullptr);
    g_main_loop_unref(loop);
}

void stop() {
    if (GMainLoop* loop = gLoop.load()) {
        g_main_loop_quit(loop);
    }
}

}  // namespace orvane::runloop
