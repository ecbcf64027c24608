#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"

namespace orvane {

// The camera's 30 Hz frame clock: counts the stream's starts and stops and ticks from the first
// start to the last stop. Owned by the device source, which says what a tick does.
//
// Threads: start() and stop() on the host's client queue (the counter and the timer are touched
// there only); ticks run on _timerQueue, which the clock owns, and so does everything the frame
// composer does (the device source runs the composer there through queue()).
class FrameClock final {
  public:
    FrameClock();
    ~FrameClock();

    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Counts a start and restarts the timer, which calls `tick` on the timer queue from now on
    // every 1/30 s. At the counter's maximum a further start keeps the count there (it must never
    // wrap to 0, which would make the next stop end streaming early).
    void start(std::function<void()> tick);
    // Counts a stop; the last one ends the timer and returns true.
    bool stop();

    dispatch::SerialQueue& queue() { return *_timerQueue; }

  private:
    friend class OrvaneCameraExtensionDeviceSourceTestAccess;

    uint32_t _streamingCounter = 0;
    std::shared_ptr<dispatch::TimerSource> _timer;
    const std::unique_ptr<dispatch::SerialQueue> _timerQueue;
};

}  // namespace orvane
