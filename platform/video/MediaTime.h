#pragma once

#include <cstdint>

namespace orvane::video {

// A rational time: value / timescale seconds. The all-zero time is the invalid time.
struct MediaTime {
    enum Flags : uint32_t { kValid = 1 };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;

    static constexpr MediaTime make(int64_t value, int32_t timescale) {
        return MediaTime{value, timescale, kValid};
    }
    static constexpr MediaTime invalid() { return MediaTime{}; }

    constexpr bool isValid() const { return (flags & kValid) != 0 && timescale > 0; }
    // value / timescale as a double; 0 for an invalid time.
    double seconds() const;

    friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};

// The host time clock: CLOCK_MONOTONIC, nanosecond timescale. The media clock in seconds reads
// the same clock, so times from both can be compared.
struct HostClock {
    static constexpr int32_t kTimescale = 1000000000;
    static MediaTime now();
    static uint64_t nowNs();
};

// Seconds on the host media clock (the same clock as HostClock).
double currentMediaTime();

}  // namespace orvane::video
