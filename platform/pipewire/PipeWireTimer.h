#pragma once

#include <chrono>
#include <functional>

struct pw_loop;
struct spa_source;

namespace orvane::pipewire {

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

}  // namespace orvane::pipewire
