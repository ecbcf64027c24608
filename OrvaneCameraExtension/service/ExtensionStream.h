#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "platform/util/Mutex.h"
#include "platform/util/Uuid.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::service {

enum class StreamDirection { Source, Sink };
enum class StreamClockType { HostTime, Custom };

// Flags sent with a sample; the camera sends none.
enum class StreamDiscontinuityFlags : uint32_t {
    None = 0,
    Unknown = 1,
    Time = 1u << 1,
    Sampled = 1u << 16
};

class ExtensionStream;

// The host's end of a stream: receives every sample the program sends. Called on the sender's
// thread (the frame timer's queue), with the stream's sink lock held; must not wait on a consumer
// nor attach or detach a sink.
class StreamSampleSink {
  public:
    virtual ~StreamSampleSink() = default;
    virtual void streamDidSendSample(const ExtensionStream& stream,
                                     const video::SampleBufferRef& sample,
                                     StreamDiscontinuityFlags discontinuity,
                                     uint64_t hostTimeNs) = 0;
};

// A published stream. The stream does not own its source; the source owns the stream.
class ExtensionStream {
  public:
    static std::shared_ptr<ExtensionStream> create(std::string localizedName, Uuid streamID,
                                                   StreamDirection direction,
                                                   StreamClockType clockType,
                                                   ExtensionStreamSource* source);

    const std::string& localizedName() const { return _localizedName; }
    const Uuid& streamID() const { return _streamID; }
    StreamDirection direction() const { return _direction; }
    StreamClockType clockType() const { return _clockType; }
    ExtensionStreamSource* source() const { return _source; }

    // Hands a sample to the host. Without a host attached the sample is dropped.
    void sendSampleBuffer(const video::SampleBufferRef& sample,
                          StreamDiscontinuityFlags discontinuity, uint64_t hostTimeNs);

    // Host side: where samples go from now on (nullptr detaches). The stream outlives its host,
    // so the sink is only lent: this returns once no sample is on its way to the previous sink,
    // and the host may destroy that sink right after detaching it. Never call it with a lock held
    // that a sink takes.
    void setSampleSink(StreamSampleSink* sink);

    // The pool the sender draws its pictures from, if it has one. A host that can share memory
    // with consumers backs the pool with its delivery buffers, so pictures go out without a copy.
    void setBufferPool(std::shared_ptr<video::PixelBufferPool> pool);
    std::shared_ptr<video::PixelBufferPool> bufferPool() const;

  private:
    ExtensionStream(std::string localizedName, Uuid streamID, StreamDirection direction,
                    StreamClockType clockType, ExtensionStreamSource* source)
        : _localizedName(std::move(localizedName)),
          _streamID(streamID),
          _direction(direction),
          _clockType(clockType),
          _source(source) {}

    const std::string _localizedName;
    const Uuid _streamID;
    const StreamDirection _direction;
    const StreamClockType _clockType;
    ExtensionStreamSource* const _source;

    // Held for each delivery, so that detaching waits for the sample in flight.
    Mutex _sinkMutex;
    StreamSampleSink* _sink GUARDED_BY(_sinkMutex) = nullptr;
    mutable Mutex _poolMutex;
    std::shared_ptr<video::PixelBufferPool> _bufferPool GUARDED_BY(_poolMutex);
};

}  // namespace orvane::service
