/*
 * Controls a timer by changing an entry shared with the queue's worker, under the queue's mutex.
 * The worker sleeps until the earliest entry that is both scheduled and resumed, so changes that
 * affect its choice also wake it.
 */
#include "platform/dispatch/TimerSource.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/SerialQueueState.h"

namespace orvane::dispatch {

uint64_t nextTickIndex(uint64_t startNs, uint64_t intervalNs, uint64_t currentTick,
                       uint64_t nowNs) {
    // Before the start, the unsigned subtraction below would wrap.
    if (intervalNs == 0 || nowNs < startNs) {
        return currentTick + 1;
    }
    // First deadline strictly after now: a late tick is not followed by a catch-up burst.
    const uint64_t firstFuture = (nowNs - startNs) / intervalNs + 1;
    // With start 1000, interval 100 and tick 2 delivered at 1450, this gives 5 (deadline 1500),
    // skipping 3 and 4.
    return std::max(currentTick + 1, firstFuture);
}

std::shared_ptr<TimerSource> TimerSource::make(SerialQueue& queue) {
    auto entry = std::make_shared<Entry>();
    {
        util::MutexLocker guard(queue._state->mutex);
        // No wake is needed: the entry is neither scheduled nor resumed yet.
        queue._state->timers.push_back(entry);
    }
    return std::shared_ptr<TimerSource>(new TimerSource(queue._state, std::move(entry)));
}

TimerSource::TimerSource(std::shared_ptr<SerialQueue::State> queue, std::shared_ptr<Entry> entry)
    : _queue(std::move(queue)), _entry(std::move(entry)) {}

TimerSource::~TimerSource() {
    cancel();
}

void TimerSource::schedule(uint64_t firstDeadlineNs, double intervalSeconds) {
    util::MutexLocker guard(_queue->mutex);
    _entry->startNs = firstDeadlineNs;
    // 0.04 s becomes 40,000,000 ns; NaN and infinity become 0, a one-shot.
    _entry->intervalNs = (std::isfinite(intervalSeconds) && intervalSeconds > 0)
                             ? uint64_t(std::llround(intervalSeconds * 1e9))
                             : 0;
    _entry->nextTick = 0;
    // Also re-arms a one-shot, whose flag the worker clears when it fires.
    _entry->scheduled = true;
    _queue->wake.notify_all();
}

void TimerSource::setEventHandler(std::function<void()> handler) {
    util::MutexLocker guard(_queue->mutex);
    _entry->handler = std::move(handler);
}

void TimerSource::resume() {
    util::MutexLocker guard(_queue->mutex);
    _entry->resumed = true;
    _queue->wake.notify_all();
}

void TimerSource::cancel() {
    // Declared outside the block so that it is destroyed after the mutex is released. The worker
    // calls its own copy, so a running handler is unaffected.
    std::function<void()> handler;
    {
        util::MutexLocker guard(_queue->mutex);
        _entry->cancelled = true;
        handler = std::move(_entry->handler);  // drop its captures now, outside the lock
        _queue->wake.notify_all();
    }
}

bool TimerSource::isCancelled() const {
    util::MutexLocker guard(_queue->mutex);
    return _entry->cancelled;
}

}  // namespace orvane::dispatch
