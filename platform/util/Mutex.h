#pragma once

#include <mutex>

#include "platform/util/ThreadAnnotations.h"

namespace orvane::util {

// A std::mutex the thread-safety analysis knows about: fields marked GUARDED_BY(aMutex) may be
// read and written only while it is held. Any thread.
class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { _mutex.lock(); }
    void unlock() RELEASE() { _mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return _mutex.try_lock(); }

    // The underlying mutex, for a MutexLocker to hold; the analysis treats it as this Mutex.
    std::mutex& native() RETURN_CAPABILITY(this) { return _mutex; }

  private:
    std::mutex _mutex;
};

// Holds a Mutex for its scope. It can be released and taken again inside the scope (to run work
// outside the lock), and lends its std::unique_lock to a std::condition_variable: a wait releases
// the mutex and holds it again on return, so to the analysis the lock stays held across the wait.
class SCOPED_CAPABILITY MutexLocker {
  public:
    explicit MutexLocker(Mutex& mutex) ACQUIRE(mutex) : _lock(mutex.native()) {}
    ~MutexLocker() RELEASE() {}
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

    void lock() ACQUIRE() { _lock.lock(); }
    void unlock() RELEASE() { _lock.unlock(); }

    // For std::condition_variable::wait*; the lock must be held when passed.
    std::unique_lock<std::mutex>& native() { return _lock; }

  private:
    std::unique_lock<std::mutex> _lock;
};

}  // namespace orvane::util
