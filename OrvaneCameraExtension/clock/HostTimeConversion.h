#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace orvane {

// Seconds on the host clock to whole nanoseconds, truncated toward zero. Defined for a finite
// product in (-1, 2^64); anything else has no unsigned 64-bit value and gives nullopt, so the
// caller drops the frame rather than send a wrapped time.
inline std::optional<uint64_t> hostTimeNanoseconds(double seconds) {
    const double product = seconds * 1000000000.0;
    if (!std::isfinite(product) || product <= -1.0 || product >= 18446744073709551616.0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(product);
}

}  // namespace orvane
