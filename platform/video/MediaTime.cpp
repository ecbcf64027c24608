/*
 * Reads CLOCK_MONOTONIC as integer nanoseconds, which now() wraps in a MediaTime, and separately
 * as a double; both count from the same arbitrary start, so they measure intervals, not dates.
 */
#include "platform/video/MediaTime.h"

#include <time.h>

namespace orvane::video {

double MediaTime::seconds() const {
    if (!isValid()) {
        return 0.0;
    }
    return double(value) / double(timescale);
}

uint64_t HostClock::nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

MediaTime HostClock::now() {
    return MediaTime::make(int64_t(nowNs()), kTimescale);
}

double currentMediaTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace orvane::video
