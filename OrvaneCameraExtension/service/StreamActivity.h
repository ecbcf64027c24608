#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"

namespace orvane::service {

// Turns a published stream's consumer activity into the stream source's calls: the format a
// consumer negotiated becomes the active format index, and streaming becomes start and stop:
// the first consumer that starts streaming is one startStream(), the moment the last one stops is
// one stopStream(), but only once no consumer has streamed again for `stopDelay`. A V4L2 app
// opening the camera through pw-v4l2 flaps streaming/paused/streaming within milliseconds; without
// the delay each open would stop and restart the frame clock and the webcam.
//
// Two audiences watch the same frames: the PipeWire node's consumers and the readers of the V4L2
// loopback device. The stream runs while either has someone; the stop rule above holds for the
// moment both have none.
//
// Threads: every call, and the stop it schedules, runs on the host's client queue.
class StreamActivity : public std::enable_shared_from_this<StreamActivity> {
  public:
    static std::shared_ptr<StreamActivity> create(dispatch::SerialQueue& clientQueue,
                                                  ExtensionStreamSource* source,
                                                  std::chrono::milliseconds stopDelay);

    enum class Audience { PipeWireConsumers, LoopbackReaders };

    void consumersStreaming(Audience audience = Audience::PipeWireConsumers);
    void consumersGone(Audience audience = Audience::PipeWireConsumers);
    // `formatIndex` is the index in the source's formats().
    void formatNegotiated(int64_t formatIndex);

    bool started() const { return _started; }
    uint64_t startCount() const { return _starts; }
    uint64_t stopCount() const { return _stops; }

  private:
    StreamActivity(dispatch::SerialQueue& clientQueue, ExtensionStreamSource* source,
                   std::chrono::milliseconds stopDelay)
        : _clientQueue(clientQueue), _source(source), _stopDelay(stopDelay) {}

    void stopNow();
    bool& watching(Audience audience) {
        return audience == Audience::LoopbackReaders ? _loopbackReaders : _pipeWireConsumers;
    }

    dispatch::SerialQueue& _clientQueue;
    ExtensionStreamSource* const _source;
    const std::chrono::milliseconds _stopDelay;
    bool _started = false;
    bool _pipeWireConsumers = false;
    bool _loopbackReaders = false;
    std::shared_ptr<dispatch::TimerSource> _pendingStop;
    uint64_t _starts = 0;
    uint64_t _stops = 0;
};

}  // namespace orvane::service
