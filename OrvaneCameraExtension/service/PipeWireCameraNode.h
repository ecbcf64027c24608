#pragma once

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "OrvaneCameraExtension/service/ExtensionStreamFormat.h"
#include "platform/pipewire/PipeWireHandle.h"
#include "platform/pipewire/PipeWireThreadLoop.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::service {

// One published stream as PipeWire sees it: a "Video/Source" node, driven by us, that offers the
// stream's formats and carries the frames the program sends.
//
// Threads: publish(), unpublish() and every PipeWire callback run with the thread loop's lock
// held (on the loop's thread or under PipeWireThreadLoop::Lock). sendFrame() runs on the sender's
// thread (the frame timer's queue) and takes the lock itself, only for the dequeue, copy, queue
// and trigger: it never waits for a consumer. The event callbacks run on the loop's thread and
// must only hand work on (to the client queue).
class PipeWireCameraNode {
  public:
    // What the node publishes; gathered from the sources on the client queue.
    struct Description {
        std::string nodeName;
        std::vector<std::pair<std::string, std::string>> properties;  // node properties
        std::vector<ExtensionStreamFormatRef> formats;
    };

    struct Events {
        std::function<void()> consumersStreaming;
        std::function<void()> consumersGone;
        // The index in Description::formats of the format a consumer negotiated.
        std::function<void(int64_t formatIndex)> formatNegotiated;
    };

    PipeWireCameraNode(pipewire::PipeWireThreadLoop& threadLoop, Description description,
                       Events events);
    ~PipeWireCameraNode();
    PipeWireCameraNode(const PipeWireCameraNode&) = delete;
    PipeWireCameraNode& operator=(const PipeWireCameraNode&) = delete;

    // Creates the stream on `core` and connects it as a driving output. Lock held.
    [[nodiscard]] bool publish(pw_core* core);
    // Destroys the stream (after a lost connection, or before the host goes). Lock held.
    void unpublish();

    const std::string& nodeName() const { return _description.nodeName; }
    // The node's global id once PipeWire has bound it, SPA_ID_INVALID before. Lock held.
    uint32_t nodeId() const;

    // Copies the sample's picture into a free PipeWire buffer with its presentation time and a
    // sequence number, queues it and starts a graph cycle. No consumer streaming, no negotiated
    // format, no free buffer or a picture that does not match the format: the frame is dropped.
    //
    // Consumers that map buffers (pw-v4l2) mark the ones they hold in a busy counter shared
    // through the buffer, and PipeWire skips a held buffer. This PipeWire's V4L2 layer releases
    // buffers it never held, one count per buffer for each app that opens the camera: from the
    // second such app on, every buffer reads as held and no frame would ever go out again (until
    // the idle node is suspended). A counter below zero means nobody holds the buffer; it is set
    // back to zero before each frame.
    void sendFrame(const video::SampleBuffer& sample, uint64_t hostTimeNs);

    uint64_t framesSent() const { return _framesSent.load(std::memory_order_relaxed); }
    uint64_t framesDropped() const { return _framesDropped.load(std::memory_order_relaxed); }

  private:
    struct Negotiated {
        uint32_t spaFormat = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pixelFormat = 0;  // our four-character code
        uint32_t stride = 0;       // bytes per row of the first plane in the PipeWire buffer
        uint32_t frameBytes = 0;
    };

    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);
    static void onAddBuffer(void* data, pw_buffer* buffer);
    static void onRemoveBuffer(void* data, pw_buffer* buffer);

    void formatChanged(const spa_pod* param);
    bool matchesFormat(const video::SampleBuffer& sample) const;
    pw_buffer* dequeueFreeBuffer();
    void releaseHoldsNobodyHas();
    [[nodiscard]] bool copyInto(spa_buffer& buffer, const video::SampleBuffer& sample,
                                uint64_t hostTimeNs);

    pipewire::PipeWireThreadLoop& _threadLoop;
    const Description _description;
    const Events _events;
    pw_stream_events _streamEvents{};

    // Touched with the thread loop's lock held.
    pipewire::PipeWireStream _stream;
    bool _streaming = false;
    std::optional<Negotiated> _negotiated;
    uint64_t _sequence = 0;
    // The busy counters consumers keep in the stream's buffers, for the buffers that carry one.
    std::vector<spa_meta_busy*> _busyCounters;

    std::atomic<uint64_t> _framesSent{0};
    std::atomic<uint64_t> _framesDropped{0};
};

}  // namespace orvane::service
