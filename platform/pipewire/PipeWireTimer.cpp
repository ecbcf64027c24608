/*
 * Wraps one timer source of a PipeWire loop. The source is registered once with this object as its
 * data; arm() and disarm() only change its deadline, and the loop calls fired(), which finds the
 * object again and runs the callback.
 */
#include "platform/pipewire/PipeWireTimer.h"

#include <pipewire/loop.h>

#include <algorithm>
#include <ctime>

namespace orvane::pipewire {

PipeWireTimer::PipeWireTimer(pw_loop* loop, std::function<void()> onFire)
    : _loop(loop), _onFire(std::move(onFire)) {
    _source = pw_loop_add_timer(_loop, &PipeWireTimer::fired, this);
}

PipeWireTimer::~PipeWireTimer() {
    if (_source) {
        pw_loop_destroy_source(_loop, _source);
    }
}

void PipeWireTimer::arm(std::chrono::nanoseconds delay) {
    if (!_source) {
        return;
    }
    // A zero value would disarm the timer; fire at the earliest a nanosecond later instead.
    const auto ns = std::max<int64_t>(delay.count(), 1);
    // 1500000000 ns becomes 1 s and 500000000 ns. The null interval means no repeat, and false
    // makes the time relative to now.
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

}  // namespace orvane::pipewire
