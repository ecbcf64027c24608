/*
 * Turns opens, closes and counts of streaming readers into arrived and gone changes. Device-node
 * reports pass through reportsRead() or alreadyOpen(), which note the possible readers before
 * updating the counts and let openersChanged() compare; timeReached() then applies the debounce,
 * and setReading() reports a change when the state flips. The owner calls timeReached() at
 * deadlineNs() in case no further report comes. A usage report bypasses all this until
 * deviceLost() resets the tracker.
 */
#include "OrvaneCameraExtension/service/LoopbackReaderTracker.h"

namespace orvane::service {

LoopbackReaderTracker::Change LoopbackReaderTracker::opened(uint64_t nowNs) {
    return reportsRead({NodeReport::Opened}, std::nullopt, nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::closed(uint64_t nowNs) {
    return reportsRead({NodeReport::Closed}, std::nullopt, nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::reportsRead(
    const std::vector<NodeReport>& reports, std::optional<uint32_t> pipeWireHolds, uint64_t nowNs) {
    if (_usageKnown) {
        return Change::None;
    }
    // Taken before the batch is applied: with one opener and no PipeWire holds, Closed then Opened
    // goes 1, 0, 1, so the count reads 1 before and after and the debounce keeps its old start.
    const uint32_t before = possibleReaders();
    for (const NodeReport report : reports) {
        if (report == NodeReport::Opened) {
            ++_openers;
        } else if (_openers > 0) {
            // A close without its open (a reader that had the device before the watch began)
            // leaves the count at zero rather than wrapping.
            --_openers;
        }
    }
    if (pipeWireHolds) {
        _pipeWire = *pipeWireHolds;
    }
    return openersChanged(before, nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::alreadyOpen(uint32_t openers, uint64_t nowNs) {
    if (_usageKnown || openers == 0) {
        return Change::None;
    }
    const uint32_t before = possibleReaders();
    _openers += openers;
    return openersChanged(before, nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::pipeWireHolds(uint32_t holders,
                                                                   uint64_t nowNs) {
    return reportsRead({}, holders, nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::usageReported(uint32_t streamingReaders) {
    _usageKnown = true;
    _openers = 0;
    _pipeWire = 0;
    return setReading(streamingReaders > 0);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::openersChanged(uint32_t possibleBefore,
                                                                    uint64_t nowNs) {
    const uint32_t possible = possibleReaders();
    if (possible == 0) {
        return setReading(false);
    }
    // A further opener does not restart the wait: with a debounce of 500, opens at 1000 and 1300
    // still give a deadline of 1500.
    if (possibleBefore == 0) {
        _openSinceNs = nowNs;
    }
    // Checked at once, because with a debounce of zero, or a report that comes after the deadline,
    // readers arrive in this same call.
    return timeReached(nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::timeReached(uint64_t nowNs) {
    if (_usageKnown || _reading || possibleReaders() == 0 ||
        nowNs < _openSinceNs + _probeDebounceNs) {
        return Change::None;
    }
    return setReading(true);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::deviceLost() {
    _usageKnown = false;
    _openers = 0;
    _pipeWire = 0;
    return setReading(false);
}

std::optional<uint64_t> LoopbackReaderTracker::deadlineNs() const {
    if (_usageKnown || _reading || possibleReaders() == 0) {
        return std::nullopt;
    }
    return _openSinceNs + _probeDebounceNs;
}

LoopbackReaderTracker::Change LoopbackReaderTracker::setReading(bool reading) {
    if (reading == _reading) {
        return Change::None;
    }
    _reading = reading;
    return reading ? Change::ReadersArrived : Change::ReadersGone;
}

}  // namespace orvane::service
