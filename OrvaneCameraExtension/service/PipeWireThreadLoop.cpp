/*
 * Wraps a PipeWire thread loop and its one-shot timers. The loop is created first and its thread
 * runs only after start(), so callers can set up in between. A waiter in waitFor() sleeps until
 * signal() wakes it to test its condition again, or until the deadline passes. Timer expiries come
 * back through a static callback that finds its object by the pointer registered with the source.
 */
#include "OrvaneCameraExtension/service/PipeWireThreadLoop.h"

#include <pipewire/pipewire.h>

#include <ctime>

namespace orvane::service {

PipeWireThreadLoop::PipeWireThreadLoop(const std::string& name)
    : _loop(pw_thread_loop_new(name.c_str(), nullptr)) {}

PipeWireThreadLoop::~PipeWireThreadLoop() {
    // The thread must be joined before the loop it runs on is destroyed; after an earlier stop()
    // this does nothing.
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

void PipeWireThreadLoop::signal() {
    pw_thread_loop_signal(_loop, false);
}

bool PipeWireThreadLoop::waitFor(const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout) {
    timespec deadline{};
    // One absolute deadline covers the whole wait, so wake-ups that leave the condition false do
    // not extend it.
    pw_thread_loop_get_time(_loop, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    while (!done()) {
        if (pw_thread_loop_timed_wait_full(_loop, &deadline) != 0) {
            break;  // timed out
        }
    }
    // Asked once more, so a condition met just as time ran out still counts as success.
    return done();
}

PipeWireTimer::PipeWireTimer(pw_loop* loop, std::function<void()> onFire)
    : _loop(loop), _onFire(std::move(onFire)) {
    _source = pw_loop_add_timer(_loop, &PipeWireTimer::fired, this);
}

PipeWireTimer::~PipeWireTimer() {
    if (_source) {
        // Once the source is gone the loop can no longer call fired() with a pointer to this
        // object.
        pw_loop_destroy_source(_loop, _source);
    }
}

void PipeWireTimer::arm(std::chrono::nanoseconds delay) {
    if (!_source) {
        return;
    }
    // A zero value would disarm the timer; fire at the earliest a nanosecond later instead.
    const auto ns = std::max<int64_t>(delay.count(), 1);
    // Splits the delay into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. The null
    // interval below makes it fire once, and false makes the time relative to now.
    timespec value{.tv_sec = time_t(ns / 1000000000), .tv_nsec = long(ns % 1000000000)};
    pw_loop_update_timer(_loop, _source, &value, nullptr, false);
}

void PipeWireTimer::disarm() {
    if (_source) {
        timespec zero{};
        pw_loop_update_timer(_loop, _source, &zero, nullptr, false);
    }
}

void PipeWireTimer::fired(void* data, uint64_t) {
    auto* self = static_cast<PipeWireTimer*>(data);
    if (self->_onFire) {
        self->_onFire();
    }
}

}  // namespace orvane::service
