#include "OrvaneCameraExtension/service/LoopbackReaderTracker.h"

namespace orvane::service {

LoopbackReaderTracker::Change LoopbackReaderTracker::opened(uint64_t nowNs) {
    if (_usageKnown) {
        return Change::None;
    }
    if (_openers++ == 0) {
        _openSinceNs = nowNs;
    }
    return timeReached(nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::closed(uint64_t nowNs) {
    if (_usageKnown) {
        return Change::None;
    }
    // A close without its open (a reader that had the device before the watch began) leaves
    // the count at zero rather than wrapping.
    if (_openers > 0) {
        --_openers;
    }
    if (_openers == 0) {
        return setReading(false);
    }
    return timeReached(nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::alreadyOpen(uint32_t openers, uint64_t nowNs) {
    if (_usageKnown || openers == 0) {
        return Change::None;
    }
    if (_openers == 0) {
        _openSinceNs = nowNs;
    }
    _openers += openers;
    return timeReached(nowNs);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::usageReported(uint32_t streamingReaders) {
    _usageKnown = true;
    _openers = 0;
    return setReading(streamingReaders > 0);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::timeReached(uint64_t nowNs) {
    if (_usageKnown || _reading || _openers == 0 || nowNs < _openSinceNs + _probeDebounceNs) {
        return Change::None;
    }
    return setReading(true);
}

LoopbackReaderTracker::Change LoopbackReaderTracker::deviceLost() {
    _usageKnown = false;
    _openers = 0;
    return setReading(false);
}

std::optional<uint64_t> LoopbackReaderTracker::deadlineNs() const {
    if (_usageKnown || _reading || _openers == 0) {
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
