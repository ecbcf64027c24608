#pragma once

#include <pipewire/thread-loop.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct spa_source;

namespace orvane::service {

// Owns a pw_thread_loop: the thread on which every PipeWire event of the host is dispatched.
// While that thread dispatches it holds the loop's lock; any other thread that touches a PipeWire
// object of this loop takes the lock first (Lock below).
//
// Threads: created, started and destroyed by the host's owner; Lock from any thread but the loop's
// own (the loop's callbacks already hold it).
class PipeWireThreadLoop {
  public:
    explicit PipeWireThreadLoop(const std::string& name);
    ~PipeWireThreadLoop();
    PipeWireThreadLoop(const PipeWireThreadLoop&) = delete;
    PipeWireThreadLoop& operator=(const PipeWireThreadLoop&) = delete;

    [[nodiscard]] bool valid() const { return _loop != nullptr; }
    pw_loop* loop() const;
    [[nodiscard]] bool start();
    // Joins the thread; no callback runs afterwards. Call without holding the lock.
    void stop();

    // Wakes a thread waiting in waitFor(). Call with the lock held.
    void signal();
    // With the lock held: sleeps (releasing the lock) until `done` is true or the timeout passed.
    // Returns `done()` at the end.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    class Lock {
      public:
        explicit Lock(const PipeWireThreadLoop& loop) : _loop(loop._loop) {
            pw_thread_loop_lock(_loop);
        }
        ~Lock() { pw_thread_loop_unlock(_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pw_thread_loop* _loop;
    };

  private:
    pw_thread_loop* _loop = nullptr;
    bool _running = false;
};

// A timer source on a PipeWire loop; the callback runs on the loop's thread. Create, arm and
// destroy it with the loop's lock held (or from the loop's own callbacks).
class PipeWireTimer {
  public:
    PipeWireTimer(pw_loop* loop, std::function<void()> onFire);
    ~PipeWireTimer();
    PipeWireTimer(const PipeWireTimer&) = delete;
    PipeWireTimer& operator=(const PipeWireTimer&) = delete;

    // One shot after `delay`; re-arming replaces the previous deadline.
    void arm(std::chrono::nanoseconds delay);
    void disarm();

  private:
    static void fired(void* data, uint64_t expirations);

    pw_loop* _loop;
    std::function<void()> _onFire;
    spa_source* _source = nullptr;
};

}  // namespace orvane::service
