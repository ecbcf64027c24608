/*
 * Starts the camera source when the first audience arrives and stops it a while after the last one
 * leaves. PipeWire consumers and loopback readers are tracked apart, and either keeps the stream
 * running. No lock guards the state, so calls must come on the client queue, where the stop timer
 * is made to run too.
 */
#include "OrvaneCameraExtension/service/StreamActivity.h"

#include "platform/video/MediaTime.h"

namespace orvane::service {

std::shared_ptr<StreamActivity> StreamActivity::create(dispatch::SerialQueue& clientQueue,
                                                       ExtensionStreamSource* source,
                                                       std::chrono::milliseconds stopDelay) {
    // Needs a shared owner, because consumersGone() takes a weak pointer to this object.
    return std::shared_ptr<StreamActivity>(new StreamActivity(clientQueue, source, stopDelay));
}

void StreamActivity::consumersStreaming(Audience audience) {
    watching(audience) = true;
    // Someone returning within the delay cancels the stop, so the source runs on without a
    // restart.
    if (_pendingStop) {
        _pendingStop->cancel();
        _pendingStop.reset();
    }
    if (_started) {
        return;
    }
    _started = true;
    ++_starts;
    _source->startStream();
}

void StreamActivity::consumersGone(Audience audience) {
    watching(audience) = false;
    // A repeated report leaves the pending stop's deadline as it is, and one audience leaving
    // changes nothing while the other still watches.
    if (!_started || _pendingStop || _pipeWireConsumers || _loopbackReaders) {
        return;
    }
    if (_stopDelay.count() <= 0) {
        stopNow();
        return;
    }
    _pendingStop = dispatch::TimerSource::make(_clientQueue);
    const auto delayNs = std::chrono::duration_cast<std::chrono::nanoseconds>(_stopDelay).count();
    _pendingStop->schedule(video::HostClock::nowNs() + uint64_t(delayNs), 0.0);
    // Weak pointers keep the handler from owning this object or the timer that holds it, which
    // would form a cycle.
    std::weak_ptr<StreamActivity> weakSelf = weak_from_this();
    std::weak_ptr<dispatch::TimerSource> weakTimer = _pendingStop;
    _pendingStop->setEventHandler([weakSelf, weakTimer] {
        auto self = weakSelf.lock();
        // A timer cancelled or replaced after it fired but before this ran is not the pending stop.
        if (self && self->_pendingStop && self->_pendingStop == weakTimer.lock()) {
            self->stopNow();
        }
    });
    _pendingStop->resume();
}

void StreamActivity::formatNegotiated(int64_t formatIndex) {
    StreamProperties properties{PropertyDictionary{}};
    properties.setActiveFormatIndex(formatIndex);
    _source->setStreamProperties(properties);
}

void StreamActivity::stopNow() {
    // Cleared also when the timer itself led here; otherwise the next consumersGone() would take
    // the old stop for a pending one.
    if (_pendingStop) {
        _pendingStop->cancel();
        _pendingStop.reset();
    }
    if (!_started) {
        return;
    }
    _started = false;
    ++_stops;
    _source->stopStream();
}

}  // namespace orvane::service
