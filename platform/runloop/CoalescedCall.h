#pragma once

#include <functional>

namespace orvane::runloop {

// Work that many events ask for but that needs to run only once for all of them, on the main
// loop: schedule() asks for one run after every event already waiting on the main loop has been
// handled, and asking again before that run starts asks for nothing more. So a burst of events,
// however long, costs one run after the one in progress, and the run sees the newest state.
//
// Main thread only: made, scheduled and destroyed there. Destruction cancels a pending run.
class CoalescedCall {
  public:
    explicit CoalescedCall(std::function<void()> work);
    ~CoalescedCall();
    CoalescedCall(const CoalescedCall&) = delete;
    CoalescedCall& operator=(const CoalescedCall&) = delete;

    void schedule();
    bool pending() const { return _source != 0; }

  private:
    static int run(void* self);

    std::function<void()> _work;
    unsigned _source = 0;  // the main loop's idle source while a run is pending
};

}  // namespace orvane::runloop
