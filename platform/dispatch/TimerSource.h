#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/SerialQueue.h"

namespace orvane::dispatch {

// A repeating timer whose handler runs on a serial queue. Deadlines are absolute on
// CLOCK_MONOTONIC (first deadline + k × interval), so the timer does not drift; no tick is ever
// put off or coalesced with another; when a handler runs late, the missed deadlines are skipped
// instead of being delivered as a burst.
//
// The timer starts suspended: schedule it, set its handler, then resume it. cancel() stops
// further ticks without waiting for one that is running. Releasing the last reference to the
// timer cancels it.
class TimerSource {
  public:
    static std::shared_ptr<TimerSource> make(SerialQueue& queue);
    ~TimerSource();
    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // `firstDeadlineNs` on CLOCK_MONOTONIC (HostClock::nowNs() for "now"); `intervalSeconds` of 0
    // or less makes a one-shot timer.
    void schedule(uint64_t firstDeadlineNs, double intervalSeconds);
    void setEventHandler(std::function<void()> handler);
    void resume();
    void cancel();
    bool isCancelled() const;

    struct Entry;

  private:
    TimerSource(std::shared_ptr<SerialQueue::State> queue, std::shared_ptr<Entry> entry);

    std::shared_ptr<SerialQueue::State> _queue;
    std::shared_ptr<Entry> _entry;
};

// Index of the deadline that follows a tick delivered at `nowNs`: the next one after `currentTick`,
// or, when the tick ran late, the first deadline still in the future (missed ones are skipped).
uint64_t nextTickIndex(uint64_t startNs, uint64_t intervalNs, uint64_t currentTick, uint64_t nowNs);

}  // namespace orvane::dispatch
