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
#include "platform/pipewire/PipeWireTimer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::service {

// One published stream as PipeWire sees it: a "Video/Source" node, driven by us, that offers the
// stream's formats and carries the frames the program sends.
//
// Threads: publish(), unpublish() and every PipeWire callback run with the thread loop's lock
// held (on the loop's thread or under PipeWireThreadLoop::Lock). sendFrame() runs on the sender's
// thread (the frame timer's queue) and takes the lock itself, only for taking back the buffers
// consumers are done with and queueing one: it never waits for a consumer. The event callbacks run
// on the loop's thread and must only hand work on (to the client queue).
//
// Where it can, the node delivers without a copy: PipeWire's buffers for a consumer live in
// memfd memory, and the node maps each one as a picture and gives it to the sender's pool, which
// from then on serves only those. A picture drawn into one is queued as it is; the pool gets it
// back (pixels and content tag intact, so a picture that still shows the current frame is sent
// again without drawing) once PipeWire returns it. Where the consumer's buffers cannot be shared
// that way (no shareable pool, another format or row layout, memory that is not memfd), each
// picture is copied into a free buffer, and the log says so once.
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

    // Queues the sample's picture (the buffer it is drawn in, or a free buffer it is copied into)
    // with its presentation time and a sequence number and starts a graph cycle. No consumer
    // streaming, no negotiated format, no free buffer, a picture that does not match the format,
    // or, while buffers are shared, a picture that is none of them: the frame is dropped.
    //
    // Consumers that map buffers (pw-v4l2) mark the ones they hold in a busy counter shared
    // through the buffer, and PipeWire skips a held buffer. This PipeWire's V4L2 layer releases
    // buffers it never held, one count per buffer for each app that opens the camera: from the
    // second such app on, every buffer reads as held and no frame would ever go out again (until
    // the idle node is suspended). A counter below zero means nobody holds the buffer; it is set
    // back to zero before buffers are taken back.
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

    // One of PipeWire's buffers for the current consumers.
    struct Slot {
        pw_buffer* buffer = nullptr;
        // What the buffer's memory is: one of the pool's pictures while buffers are shared,
        // memory of its own to copy into otherwise. Held until PipeWire removes the buffer.
        std::shared_ptr<video::SharedMemory> memory;
        const video::PixelBuffer* picture = nullptr;
        // Keeps the picture out of the pool while PipeWire has it.
        video::PixelBufferRef sent;
        // Dequeued: no consumer reads it and it may be filled.
        bool ours = false;
    };

    void formatChanged(const spa_pod* param);
    void bufferAdded(pw_buffer& buffer);
    void bufferRemoved(pw_buffer& buffer);
    // A picture of the pool's in shared memory for one of PipeWire's buffers, or why there is none.
    const char* sharedPicture(const spa_buffer& buffer,
                              std::unique_ptr<video::PixelBuffer>& picture) const;
    void stopSharing(const char* reason);
    void forgetBuffers();
    bool matchesFormat(const video::SampleBuffer& sample) const;
    void reclaimBuffers();
    void takeBackAfterSilence();
    Slot* slotFor(const pw_buffer* buffer);
    Slot* slotToSend(const video::PixelBuffer& picture);
    void releaseHoldsNobodyHas();
    [[nodiscard]] bool copyInto(spa_buffer& buffer, video::PixelBuffer& picture) const;
    void stamp(spa_buffer& buffer, uint64_t hostTimeNs);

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
    std::vector<Slot> _slots;
    // While buffers are shared, the sender draws only into buffers PipeWire gave back, and
    // PipeWire gives them back only in a graph cycle, which only a sent frame starts. After a
    // pause in sending (consumers held every picture) this starts the cycle that returns them.
    std::unique_ptr<pipewire::PipeWireTimer> _silenceTimer;
    bool _sharing = false;       // the slots' memory is the pool's pictures
    bool _copyReported = false;  // the log said once that frames are copied

    std::atomic<uint64_t> _framesSent{0};
    std::atomic<uint64_t> _framesDropped{0};
};

}  // namespace orvane::service
