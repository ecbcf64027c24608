#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/SharedMemory.h"

// PipeWire's buffers are only pointed at here; what is in them is the node's and this class's
// sources' business.
struct pw_buffer;
struct spa_buffer;
struct spa_meta_busy;

namespace orvane::service {

// The buffers PipeWire gave the camera node for its current consumers, and where each of them is.
// PipeWire adds and removes buffers, returns them and renegotiates in whatever order its graph
// does things; the sender draws pictures on its own thread meanwhile. This class keeps the one
// account of both, so that a picture is never lost from the sender's pool (which would starve it)
// nor served once PipeWire has taken its buffer away.
//
// PipeWire allocates the buffers' memory (memfd blocks it maps into the consumer too) and hands it
// over complete; the node maps each block here. Where it can, a block is one of the pool's
// pictures: a picture drawn into it is queued as it is. Otherwise (no shareable pool, another
// format, row layout or alignment) frames are copied into the block, and copyReason() says why.
// (Memory the node would allocate itself is handed to the consumer only after a round trip
// through the daemon, and PipeWire 0.3.65 may pass the consumer the buffers before that trip
// ends: the consumer then gets buffers without memory and every frame arrives empty.)
//
// A buffer's life:
//   InPool ──(the sender draws into its picture)──> Drawing ──(queued)──> Queued
//   Queued ──(a consumer marks it busy)──> HeldByConsumer ──(released)──> Queued
//   Queued / HeldByConsumer ──(PipeWire gives it back: returned())──> InPool
//   HeldByConsumer ──(taken back by takeBackHolds(): see there)──> Queued
//   any ──(PipeWire removes it, renegotiates, the node goes)──> gone; a picture still out then
//          is Removed until its last reference drops, and is freed, never served again.
//
// Who may touch a buffer: the sender while it is Drawing; PipeWire and every linked consumer while
// it is Queued or HeldByConsumer (a consumer reads it until it releases its hold); nobody while
// InPool. A hold is the consumer's word that it still reads; the node overrides it only for a
// consumer that left (its holds never end) or one that keeps more than the sender can spare
// (frozen, or far slower than the camera): that consumer may then read a newer frame in a buffer
// it held, which is better than every consumer of the camera going without frames.
//
// Threads: none of its own. The camera node calls it with the PipeWire thread loop's lock held;
// the pool it feeds is thread-safe.
class CameraNodeBuffers {
  public:
    // How the negotiated format lays a frame out in one of PipeWire's buffers.
    struct FrameLayout {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pixelFormat = 0;  // our four-character code
        uint32_t stride = 0;       // bytes per row of the first plane
        uint32_t frameBytes = 0;
    };

    enum class State { InPool, Drawing, Queued, HeldByConsumer, Removed };

    // `pool` is the pool the sender draws into; nullptr when it has none to share.
    explicit CameraNodeBuffers(std::shared_ptr<video::PixelBufferPool> pool);
    ~CameraNodeBuffers();
    CameraNodeBuffers(const CameraNodeBuffers&) = delete;
    CameraNodeBuffers& operator=(const CameraNodeBuffers&) = delete;

    // The format the next buffers are for; nullopt once it is cleared (suspend, last link gone).
    void setLayout(std::optional<FrameLayout> layout) { _layout = layout; }
    const std::optional<FrameLayout>& layout() const { return _layout; }

    // PipeWire added `buffer`: maps its memory (as a picture of the pool's, or to copy into) and
    // counts it ours until it is queued. A buffer whose memory cannot be used stays unused.
    void add(pw_buffer& buffer);
    // PipeWire removed `buffer`, whatever state it was in.
    void remove(const pw_buffer& buffer);
    // Forgets every buffer (the stream is gone, or about to be).
    void clear();

    // PipeWire gave `buffer` back (dequeued): its picture returns to the pool still showing what
    // it showed. A buffer this set does not know is ignored.
    void returned(const pw_buffer& buffer);
    // The buffer to queue `picture` in: its own while pictures are shared, any free buffer with
    // memory otherwise; nullptr when there is none (the frame is dropped).
    pw_buffer* bufferFor(const video::PixelBuffer& picture) const;
    // `buffer` (from bufferFor) was queued with `picture` in it; the picture stays out of the pool
    // until PipeWire gives the buffer back.
    void queued(const pw_buffer& buffer, video::PixelBufferRef picture);

    // Consumers that map buffers (pw-v4l2) keep a busy counter in each, and PipeWire skips a
    // buffer that reads as held. Sets back to zero the counters that read below zero (more
    // releases than holds: this PipeWire's V4L2 layer releases buffers it never held, which after
    // the second such app would make every buffer read as held) and, with `noConsumer`, every
    // counter: nobody is linked, so nobody holds anything, whatever a consumer that died while
    // holding buffers left in them.
    void releaseHoldsNobodyHas(bool noConsumer);

    // What takeBackHolds() lets consumers keep.
    struct HoldLimits {
        // Buffers all consumers together may hold: the sender's pool lets only so many pictures
        // out, and beyond this the sender has none left to draw the next frame in.
        size_t heldAtMost = 3;
        // A hold on one of the last `recentFrames` frames queued is a consumer that keeps up (it
        // lets go of a frame once the next has reached it) and is never taken back but by the
        // silence rule.
        uint64_t recentFrames = 2;
        // Silence checks in a row (no frame could go out) after which any hold is taken back.
        unsigned silentChecks = 4;
    };
    enum class Check { Frame, Silence };

    // A consumer's node or link went away. Whatever it held stays marked busy for good, and
    // PipeWire never hands such a buffer back: every buffer that reads as held now is marked, and
    // the next check takes back those of them that hold no recent frame.
    void consumerLeft();

    // Called each time the node looks for buffers: before each frame (Check::Frame), when a
    // consumer left, and each time it found no frame could go out for a while (Check::Silence).
    // Takes back, from whoever marked them:
    // - a buffer held since a consumer left, once its frame is no longer recent;
    // - while consumers hold more than `heldAtMost`, the one with the oldest frame, until they
    //   hold no more: a consumer that holds several old frames is frozen or far behind the camera;
    // - after `silentChecks` silence checks in a row, any buffer still held.
    // Returns how many it took back.
    size_t takeBackHolds(Check check, const HoldLimits& limits);

    bool sharing() const { return _sharing; }
    // Why frames are copied, once a buffer could not share a picture; nullptr while shared.
    const char* copyReason() const { return _copyReason; }
    size_t size() const { return _slots.size(); }
    // Buffers queued to PipeWire that it has not given back yet (held by consumers included).
    size_t outstanding() const;
    size_t inState(State state) const;
    std::optional<State> stateOf(const pw_buffer& buffer) const;

  private:
    struct Slot {
        pw_buffer* buffer = nullptr;
        // The buffer's memory as mapped here (a picture of the pool's drawn in it holds it too);
        // held until PipeWire removes the buffer.
        std::shared_ptr<video::SharedMemory> memory;
        const video::PixelBuffer* picture = nullptr;
        spa_meta_busy* busy = nullptr;
        // Keeps the picture out of the pool while PipeWire has it.
        video::PixelBufferRef sent;
        bool queued = false;
        // Which frame queued it is, counted from the first (queued()).
        uint64_t frame = 0;
        // Silence checks in a row that found it held.
        unsigned silentChecks = 0;
        // It read as held when a consumer left.
        bool heldWhenConsumerLeft = false;
    };

    // The buffer's memory (PipeWire's memfd block), mapped here; nullptr when it is no such
    // block of at least a frame or cannot be mapped.
    std::shared_ptr<video::SharedMemory> mapMemory(const spa_buffer& buffer) const;
    // A picture of the pool's drawn straight into `memory`, or why there can be none.
    const char* sharedPicture(const std::shared_ptr<video::SharedMemory>& memory,
                              std::unique_ptr<video::PixelBuffer>& picture) const;
    void stopSharing(const char* reason);
    // The buffer is going: its picture leaves the pool for good (at once, or when the sender lets
    // go of it) and its memory with it.
    void retire(Slot& slot);
    Slot* slotFor(const pw_buffer& buffer);
    const Slot* slotFor(const pw_buffer& buffer) const;
    State stateOf(const Slot& slot) const;
    static void takeBack(Slot& slot);

    const std::shared_ptr<video::PixelBufferPool> _pool;
    std::optional<FrameLayout> _layout;
    std::vector<Slot> _slots;
    bool _sharing = false;
    const char* _copyReason = nullptr;
    uint64_t _framesQueued = 0;
};

}  // namespace orvane::service
