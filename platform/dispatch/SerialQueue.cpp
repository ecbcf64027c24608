#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/TimerSource.h"
#include "platform/util/Mutex.h"
#include "platform/video/MediaTime.h"

namespace orvane::dispatch {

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
    Mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> items GUARDED_BY(mutex);
    std::vector<std::shared_ptr<TimerSource::Entry>> timers GUARDED_BY(mutex);
    bool stopping GUARDED_BY(mutex) = false;
    std::thread::id workerId GUARDED_BY(mutex);

    void run();
};

namespace {

std::chrono::steady_clock::time_point toSteady(uint64_t ns) {
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, the host clock.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

uint64_t nextTickIndex(uint64_t startNs, uint64_t intervalNs, uint64_t currentTick,
                       uint64_t nowNs) {
    if (intervalNs == 0 || nowNs < startNs) {
        return currentTick + 1;
    }
    // First deadline strictly after now: a late tick is not followed by a catch-up burst.
    const uint64_t firstFuture = (nowNs - startNs) / intervalNs + 1;
    return std::max(currentTick + 1, firstFuture);
}

void SerialQueue::State::run() {
    MutexLocker lock(mutex);
    for (;;) {
        if (!items.empty()) {
            auto work = std::move(items.front());
            items.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // destroy captures outside the lock
            lock.lock();
            continue;
        }
        if (stopping) {
            break;
        }
        std::erase_if(timers, [](const auto& t) { return t->cancelled; });
        TimerSource::Entry* due = nullptr;
        for (auto& t : timers) {
            if (t->scheduled && t->resumed && (!due || t->deadlineNs() < due->deadlineNs())) {
                due = t.get();
            }
        }
        if (!due) {
            wake.wait(lock.native());
            continue;
        }
        const uint64_t now = video::HostClock::nowNs();
        const uint64_t deadline = due->deadlineNs();
        if (deadline > now) {
            wake.wait_until(lock.native(), toSteady(deadline));
            continue;
        }
        auto handler = due->handler;
        if (due->intervalNs == 0) {
            due->scheduled = false;
        } else {
            due->nextTick = nextTickIndex(due->startNs, due->intervalNs, due->nextTick, now);
        }
        lock.unlock();
        if (handler) {
            handler();
        }
        handler = nullptr;
        lock.lock();
    }
}

namespace {

// Thread names are limited to 15 characters, which a reverse-DNS label would mostly spend on its
// prefix ("com.orvanelabs.translate.cameraTimer" kept as "ate.cameraTimer"). The last component
// says what the thread does, so that is the name top -H and debuggers show, cut at its end when
// longer than the limit.
std::string threadName(const std::string& label) {
    constexpr size_t kMaxThreadName = 15;
    const size_t dot = label.rfind('.');
    std::string name =
        dot == std::string::npos || dot + 1 == label.size() ? label : label.substr(dot + 1);
    return name.substr(0, kMaxThreadName);
}

}  // namespace

SerialQueue::SerialQueue(std::string label, QualityOfService qos)
    : _state(std::make_shared<State>()) {
    _state->label = std::move(label);
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread worker([state = _state, &started, qos] {
        if (qos == QualityOfService::UserInteractive) {
            // Per-thread nice value; fails harmlessly without CAP_SYS_NICE.
            (void)setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -10);
        }
        pthread_setname_np(pthread_self(), threadName(state->label).c_str());
        {
            MutexLocker guard(state->mutex);
            state->workerId = std::this_thread::get_id();
        }
        started.set_value();
        state->run();
    });
    ready.wait();
    // The worker shares the state and outlives this object if it has to (see the destructor).
    worker.detach();
}

SerialQueue::~SerialQueue() {
    MutexLocker lock(_state->mutex);
    _state->stopping = true;
    for (auto& t : _state->timers) {
        t->cancelled = true;
    }
    _state->wake.notify_all();
    if (std::this_thread::get_id() == _state->workerId) {
        return;  // destroyed from our own closure: the worker ends after it returns
    }
    // Wait until the worker has drained the queue.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    _state->items.push_back([done] { done->set_value(); });
    _state->wake.notify_all();
    lock.unlock();
    finished.wait();
}

const std::string& SerialQueue::label() const {
    return _state->label;
}

void SerialQueue::async(std::function<void()> work) {
    MutexLocker guard(_state->mutex);
    _state->items.push_back(std::move(work));
    _state->wake.notify_all();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    async([&] {
        work();
        done.set_value();
    });
    finished.wait();
}

bool SerialQueue::isCurrent() const {
    MutexLocker guard(_state->mutex);
    return std::this_thread::get_id() == _state->workerId;
}

std::shared_ptr<TimerSource> TimerSource::make(Flags, SerialQueue& queue) {
    // Every timer here is strict with zero leeway; the flag is kept for the caller's intent.
    auto entry = std::make_shared<Entry>();
    {
        MutexLocker guard(queue._state->mutex);
        queue._state->timers.push_back(entry);
    }
    return std::shared_ptr<TimerSource>(new TimerSource(queue._state, std::move(entry)));
}

TimerSource::TimerSource(std::shared_ptr<SerialQueue::State> queue, std::shared_ptr<Entry> entry)
    : _queue(std::move(queue)), _entry(std::move(entry)) {}

TimerSource::~TimerSource() {
    cancel();
}

void TimerSource::schedule(uint64_t firstDeadlineNs, double intervalSeconds, double) {
    MutexLocker guard(_queue->mutex);
    _entry->startNs = firstDeadlineNs;
    _entry->intervalNs = (std::isfinite(intervalSeconds) && intervalSeconds > 0)
                             ? uint64_t(std::llround(intervalSeconds * 1e9))
                             : 0;
    _entry->nextTick = 0;
    _entry->scheduled = true;
    _queue->wake.notify_all();
}

void TimerSource::setEventHandler(std::function<void()> handler) {
    MutexLocker guard(_queue->mutex);
    _entry->handler = std::move(handler);
}

void TimerSource::resume() {
    MutexLocker guard(_queue->mutex);
    _entry->resumed = true;
    _queue->wake.notify_all();
}

void TimerSource::cancel() {
    std::function<void()> handler;
    {
        MutexLocker guard(_queue->mutex);
        _entry->cancelled = true;
        handler = std::move(_entry->handler);  // drop its captures now, outside the lock
        _queue->wake.notify_all();
    }
}

bool TimerSource::isCancelled() const {
    MutexLocker guard(_queue->mutex);
    return _entry->cancelled;
}

}  // namespace orvane::dispatch
