/*
 * Wraps the life cycle, lock and timed wait of a pw_thread_loop. _running records whether the
 * thread was started, which makes start() and stop() repeatable and lets the destructor stop the
 * loop again without harm. A waiter sleeps in waitFor() with the lock released, and signal() wakes
 * it to test its condition anew.
 */
#include "platform/pipewire/PipeWireThreadLoop.h"

#include <pipewire/pipewire.h>

#include <ctime>

namespace orvane::pipewire {

PipeWireThreadLoop::PipeWireThreadLoop(const std::string& name)
    : _loop(pw_thread_loop_new(name.c_str(), nullptr)) {}

PipeWireThreadLoop::~PipeWireThreadLoop() {
    stop();
    if (_loop) {
        pw_thread_loop_destroy(_loop);
    }
}

pw_loop* PipeWireThreadLoop::loop() const {
    return _loop ? pw_thread_loop_get_loop(_loop) : nullptr;
}

bool PipeWireThreadLoop::start() {
    if (!_loop) {
        return false;
    }
    if (!_running) {
        _running = pw_thread_loop_start(_loop) == 0;
    }
    return _running;
}

void PipeWireThreadLoop::stop() {
    if (_loop && _running) {
        pw_thread_loop_stop(_loop);
        _running = false;
    }
}

void PipeWireThreadLoop::lock() const {
    pw_thread_loop_lock(_loop);
}

void PipeWireThreadLoop::unlock() const {
    pw_thread_loop_unlock(_loop);
}

void PipeWireThreadLoop::signal() {
    // With false, the signalling thread does not block until a waiter accepts, so a callback can
    // signal even when no one is waiting.
    pw_thread_loop_signal(_loop, false);
}

bool PipeWireThreadLoop::waitFor(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
    // The deadline is an absolute time fixed once, so wake-ups that find done() still false do not
    // extend the wait: with 3 s, a signal after 2 s leaves 1 s.
    timespec deadline{};
    pw_thread_loop_get_time(_loop, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(_loop, &deadline) != 0) {
            break;  // timed out
        }
    }
    // Tested once more because the condition may have come true just as the time ran out.
    return done();
}

}  // namespace orvane::pipewire
