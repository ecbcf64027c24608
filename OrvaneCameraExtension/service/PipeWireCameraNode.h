#pragma once

// The node holds its stream and the stream's events table, and takes PipeWire's state in its
// callbacks: the stream's types, nothing more.
#include <pipewire/stream.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/CameraNodeBuffers.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "OrvaneCameraExtension/service/ExtensionStreamFormat.h"
#include "platform/pipewire/PipeWireHandle.h"
#include "platform/pipewire/PipeWireThreadLoop.h"
#include "platform/pipewire/PipeWireTimer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::service {

// One published stream as PipeWire sees it: a "Video/Source" node, driven by us, that offers the
// stream's formats and carries the frames the program sends. Its buffers and where each one is
// (the pool, the sender, PipeWire, a consumer) are CameraNodeBuffers' account.
//
// Threads: publish(), unpublish(), nodeId() and every PipeWire callback run with the thread
// loop's lock held (on the loop's thread or under PipeWireThreadLoop::Lock); the fields marked
// GUARDED_BY it are touched nowhere else. sendFrame() runs on the sender's thread (the frame
// timer's queue) and takes the lock itself, only for taking back the buffers consumers are done
// with and queueing one: it never waits for a consumer. The event callbacks run on the loop's
// thread and must only hand work on (to the client queue).
class PipeWireCameraNode {
  public:
    // What the node publishes; gathered from the sources on the client queue.
    struct Description {
        std::string nodeName;
        std::vector<std::pair<std::string, std::string>> properties;  // node properties
        std::vector<ExtensionStreamFormatRef> formats;
        // The pool the sender draws into; nullptr when it has none to share.
        std::shared_ptr<video::PixelBufferPool> bufferPool;
    };

    struct Events {
        std::function<void()> consumersStreaming;
        std::function<void()> consumersGone;
        // The index in Description::formats of the format a consumer negotiated.
        std::function<void(int64_t formatIndex)> formatNegotiated;
    };

    PipeWireCameraNode(pipewire::PipeWireThreadLoop& threadLoop, Description description,
                       Events events);
    // Lock held.
    ~PipeWireCameraNode();
    PipeWireCameraNode(const PipeWireCameraNode&) = delete;
    PipeWireCameraNode& operator=(const PipeWireCameraNode&) = delete;

    // Creates the stream on `core` and connects it as a driving output. Lock held.
    [[nodiscard]] bool publish(pw_core* core);
    // Destroys the stream (after a lost connection, or before the host goes). Lock held.
    void unpublish();

    const std::string& nodeName() const { return _description.nodeName; }
    // A consumer's link to the node went away (from the registry): what it held is taken back
    // from the next frames on. Lock held.
    void consumerLeft();
    // The node's global id once PipeWire has bound it, SPA_ID_INVALID before. Lock held.
    uint32_t nodeId() const;

    // Queues the sample's picture (the buffer it is drawn in, or a free buffer it is copied into)
    // with its presentation time and a sequence number and starts a graph cycle. No consumer
    // streaming, no negotiated format, no free buffer, a picture that does not match the format,
    // or, while buffers are shared, a picture that is none of them: the frame is dropped.
    void sendFrame(const video::SampleBuffer& sample, uint64_t hostTimeNs) EXCLUDES(_threadLoop);

    uint64_t framesSent() const { return _framesSent.load(std::memory_order_relaxed); }
    uint64_t framesDropped() const { return _framesDropped.load(std::memory_order_relaxed); }

  private:
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onAddBuffer(void* data, pw_buffer* buffer);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);

    void streamingChanged(bool streaming) REQUIRES(_threadLoop);
    void formatChanged(const spa_pod* param) REQUIRES(_threadLoop);
    void bufferAdded(pw_buffer& buffer) REQUIRES(_threadLoop);
    bool matchesFormat(const video::SampleBuffer& sample) const REQUIRES(_threadLoop);
    // Takes back every buffer PipeWire is done with.
    void reclaimBuffers() REQUIRES(_threadLoop);
    void takeBackAfterSilence() REQUIRES(_threadLoop);
    // Takes back what CameraNodeBuffers::takeBackHolds() finds consumers should not keep.
    void takeBackHolds(CameraNodeBuffers::Check check) REQUIRES(_threadLoop);
    [[nodiscard]] bool copyInto(spa_buffer& buffer, video::PixelBuffer& picture) const
        REQUIRES(_threadLoop);
    void stamp(spa_buffer& buffer, uint64_t hostTimeNs) REQUIRES(_threadLoop);

    pipewire::PipeWireThreadLoop& _threadLoop;
    const Description _description;
    const Events _events;
    pw_stream_events _streamEvents{};

    pipewire::PipeWireStream _stream GUARDED_BY(_threadLoop);
    bool _streaming GUARDED_BY(_threadLoop) = false;
    uint64_t _sequence GUARDED_BY(_threadLoop) = 0;
    CameraNodeBuffers _buffers GUARDED_BY(_threadLoop);
    // PipeWire gives buffers back only in a graph cycle, which only a sent frame starts. While
    // buffers are out and no frame goes (the sender has no picture to draw, or the consumers
    // changed), this starts the cycle that returns them.
    std::unique_ptr<pipewire::PipeWireTimer> _silenceTimer GUARDED_BY(_threadLoop);
    bool _copyReported GUARDED_BY(_threadLoop) = false;  // the log said once why frames are copied
    // The log said a hold was taken back since consumers started streaming.
    bool _holdsTakenBackLogged GUARDED_BY(_threadLoop) = false;

    std::atomic<uint64_t> _framesSent{0};
    std::atomic<uint64_t> _framesDropped{0};
};

}  // namespace orvane::service
