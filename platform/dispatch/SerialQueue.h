#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvane::dispatch {

// A serial queue: one worker thread that runs closures one at a time in the order they were
// queued, plus the timers attached to it (see TimerSource). Closures never run concurrently with
// each other or with a timer handler of the same queue.
//
// Destroying the queue lets the closures already queued run, then ends the worker. The queue may
// be destroyed from one of its own closures; the worker then finishes on its own.
class SerialQueue {
  public:
    // High asks the scheduler to favour the worker (a lower nice value) where the
    // process may; frame pacing depends on it under load. Without the privilege it runs as usual.
    enum class Priority { Normal, High };

    explicit SerialQueue(std::string label, Priority priority = Priority::Normal);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;

    // Queues `work` and returns at once.
    void async(std::function<void()> work);
    // Queues `work` and waits until it has run. Runs it inline when called on this queue.
    void sync(const std::function<void()>& work);
    // True when the calling thread is this queue's worker.
    bool isCurrent() const;

    struct State;

  private:
    friend class TimerSource;
    std::shared_ptr<State> _state;
};

}  // namespace orvane::dispatch
