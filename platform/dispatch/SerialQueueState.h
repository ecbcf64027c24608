#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/util/Mutex.h"

namespace orvane::dispatch {

// What a serial queue's worker and its timers share: the queued closures and one entry per timer,
// all under one mutex, so a timer handler and a closure of the same queue never overlap.

struct TimerSource::Entry {
    // Guarded by the queue's mutex.
    std::function<void()> handler;
    uint64_t startNs = 0;
    uint64_t intervalNs = 0;
    uint64_t nextTick = 0;  // index k of the next deadline start + k × interval
    bool scheduled = false;
    bool resumed = false;
    bool cancelled = false;

    uint64_t deadlineNs() const { return startNs + nextTick * intervalNs; }
};

struct SerialQueue::State {
    std::string label;
    util::Mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items GUARDED_BY(mutex);
    std::vector<std::shared_ptr<TimerSource::Entry>> timers GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
    std::thread::id workerId GUARDED_BY(mutex);

    void run();
};

}  // namespace orvane::dispatch
