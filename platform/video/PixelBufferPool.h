#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/util/Mutex.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::video {

// What every buffer of a pool looks like.
struct PixelBufferAttributes {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;
    // Lets the pool serve from memory another process maps: whoever delivers the pictures may
    // hand the pool its own shared buffers (adoptBuffer) so that a picture drawn is already where
    // the consumer reads it. Without it, or until then, the pool allocates plain memory.
    bool sharedMemory = false;
};

// Attributes given with each request: the pool refuses a request once `allocationThreshold`
// of its buffers are in use, and one that would leave fewer than `keepAvailable` buffers it could
// still serve (free adopted buffers, or room under the threshold): a second taker that holds
// buffers for a while (capture) leaves the main one (the frame clock) enough to go on.
struct PixelBufferPoolAuxAttributes {
    std::optional<size_t> allocationThreshold;
    size_t keepAvailable = 0;
};

enum class PoolStatus { Success, WouldExceedAllocationThreshold, AllocationFailed };

// Recycles pixel buffers of one size and format. A buffer handed out is "in use" until its last
// reference drops; it then returns to the free list. Thread-safe: the frame timer takes buffers
// while the host releases them on its own thread.
class PixelBufferPool {
  public:
    // Returns nullptr when the attributes describe no valid buffer.
    static std::shared_ptr<PixelBufferPool> create(const PixelBufferAttributes& attributes);

    struct Result {
        PoolStatus status;
        PixelBufferRef buffer;
    };
    [[nodiscard]] Result createPixelBuffer(const PixelBufferPoolAuxAttributes& aux);

    // Takes `buffer` (of the pool's size and format, in memory shared with a consumer) into the
    // free list. While the pool holds adopted buffers it allocates none: it serves only those,
    // and a request finding none free is refused like one over the threshold.
    void adoptBuffer(std::unique_ptr<PixelBuffer> buffer);
    // Lets go of every buffer the pool has, adopted or not: free ones at once, the ones in use
    // when their last reference drops. The pool then allocates its own again.
    void discardBuffers();
    // Lets go of one buffer whose memory is about to go away (its consumer removed it): freed at
    // once when free, when its last reference drops otherwise; it is never served again.
    void retireBuffer(const PixelBuffer& buffer);
    // Whether `buffer` waits in the free list, i.e. nobody draws into or holds it.
    bool isFree(const PixelBuffer& buffer) const;
    // Whether `buffer` is one the pool handed out and gets back when it is released: not
    // retired, not handed out before buffers were discarded. Such a buffer is where the pool's
    // consumer reads frames, so a picture drawn in it can be sent as it is.
    bool isHandedOut(const PixelBuffer& buffer) const;

    const PixelBufferAttributes& attributes() const { return _state->attributes; }
    size_t buffersInUse() const;
    size_t buffersAllocated() const;
    // Retired buffers somebody still holds.
    size_t buffersRetired() const;

  private:
    struct State {
        PixelBufferAttributes attributes;
        mutable util::Mutex mutex;
        std::vector<std::unique_ptr<PixelBuffer>> free GUARDED_BY(mutex);
        size_t inUse GUARDED_BY(mutex) = 0;
        size_t allocated GUARDED_BY(mutex) = 0;
        // Counts discards: a buffer released into an older generation is freed, not kept.
        uint64_t generation GUARDED_BY(mutex) = 0;
        bool adopted GUARDED_BY(mutex) = false;
        // Buffers in use that are freed, not kept, once released (retireBuffer).
        std::vector<const PixelBuffer*> retired GUARDED_BY(mutex);
        // Buffers in use that come back to the free list once released (isHandedOut).
        std::vector<const PixelBuffer*> handedOut GUARDED_BY(mutex);
    };

    explicit PixelBufferPool(const PixelBufferAttributes& attributes);

    // Shared with the deleters of outstanding buffers, so a buffer released after the pool is
    // gone still frees its memory.
    std::shared_ptr<State> _state;
};

}  // namespace orvane::video
