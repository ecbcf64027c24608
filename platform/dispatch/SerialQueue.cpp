#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/SerialQueueState.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/video/MediaTime.h"

namespace orvane::dispatch {

namespace {

std::chrono::steady_clock::time_point toSteady(uint64_t ns) {
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, the host clock.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

void SerialQueue::State::run() {
    util::MutexLocker lock(mutex);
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

SerialQueue::SerialQueue(std::string label, Priority priority) : _state(std::make_shared<State>()) {
    _state->label = std::move(label);
    std::promise<void> started;
    auto ready = started.get_future();
    std::thread worker([state = _state, &started, priority] {
        if (priority == Priority::High) {
            // Per-thread nice value; fails harmlessly without CAP_SYS_NICE.
            (void)setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -10);
        }
        pthread_setname_np(pthread_self(), threadName(state->label).c_str());
        {
            util::MutexLocker guard(state->mutex);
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
    util::MutexLocker lock(_state->mutex);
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
    util::MutexLocker guard(_state->mutex);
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
    util::MutexLocker guard(_state->mutex);
    return std::this_thread::get_id() == _state->workerId;
}

}  // namespace orvane::dispatch
