#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/util/ThreadAnnotations.h"

// Only passed through here: users of the loop need no PipeWire header of their own.
struct pw_loop;
struct pw_thread_loop;

namespace orvane::pipewire {

// Owns a pw_thread_loop: the thread on which every PipeWire event of one connection is
// dispatched. While that thread dispatches it holds the loop's lock; any other thread that touches
// a PipeWire object of this loop takes the lock first (Lock below). The lock is a capability for
// clang's thread-safety analysis: state the loop's callbacks share with other threads is marked
// GUARDED_BY it.
//
// Threads: created, started and destroyed by the connection's owner; Lock from any thread but the
// loop's own (the loop's callbacks already hold it).
class CAPABILITY("PipeWire thread loop") PipeWireThreadLoop {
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

    // Wakes a thread waiting in waitFor().
    void signal() REQUIRES(this);
    // Sleeps (releasing the lock) until `done` is true or the timeout passed. Returns `done()` at
    // the end.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
        REQUIRES(this);

    void lock() const ACQUIRE();
    void unlock() const RELEASE();

    // The loop's callbacks run with the lock held, which the analysis cannot see: they state it
    // with this.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

    class SCOPED_CAPABILITY Lock {
      public:
        explicit Lock(const PipeWireThreadLoop& loop) ACQUIRE(loop) : _loop(loop) { _loop.lock(); }
        ~Lock() RELEASE() { _loop.unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        const PipeWireThreadLoop& _loop;
    };

  private:
    pw_thread_loop* _loop = nullptr;
    bool _running = false;
};

}  // namespace orvane::pipewire
