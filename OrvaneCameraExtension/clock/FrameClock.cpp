/*
 * Runs one repeating timer on a queue of its own: each start swaps in a fresh timer carrying the
 * newest callback, and only the stop that finds the count below two tears it down.
 */
#include "OrvaneCameraExtension/clock/FrameClock.h"

#include <limits>

#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "platform/video/MediaTime.h"

namespace orvane {

namespace {
constexpr double kFrameIntervalSeconds = 1.0 / kFramesPerSecond;
static_assert(kFrameIntervalSeconds == 0.03333333333333333);
}  // namespace

FrameClock::FrameClock()
    : _timerQueue(std::make_unique<dispatch::SerialQueue>("com.orvanelabs.translate.cameraTimer",
                                                          dispatch::SerialQueue::Priority::High)) {}

FrameClock::~FrameClock() {
    // Members die in reverse order, so the queue goes before _timer; cancelling here ends the
    // ticks while the queue still exists.
    if (_timer) {
        _timer->cancel();
    }
}

void FrameClock::start(std::function<void()> tick) {
    // Every accepted start restarts the timer.
    if (_streamingCounter < std::numeric_limits<uint32_t>::max()) {
        ++_streamingCounter;
    }

    // Replacing the timer releases the previous one, which ends it.
    _timer = dispatch::TimerSource::make(*_timerQueue);
    // Due now, so the first tick does not wait out an interval.
    _timer->schedule(video::HostClock::nowNs(), kFrameIntervalSeconds);
    _timer->setEventHandler(std::move(tick));
    _timer->resume();
}

bool FrameClock::stop() {
    // After two starts, the first stop takes 2 to 1 and returns false, the second returns true; so
    // does a stop at 0.
    if (_streamingCounter >= 2) {
        --_streamingCounter;
        return false;
    }
    _streamingCounter = 0;
    if (_timer) {
        _timer->cancel();
    }
    _timer.reset();
    return true;
}

}  // namespace orvane
