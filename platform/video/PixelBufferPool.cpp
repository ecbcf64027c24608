/*
 * Serves pixel buffers of one size and format from a free list, and allocates a new one when that
 * list is empty and no buffer was adopted. Each reference handed out carries a deleter that takes
 * the mutex and either puts the buffer back or leaves it to be freed. Discarding raises a
 * generation number that the deleter compares with the one it was given, so buffers from before a
 * discard are not kept. Buffers are allocated and freed with the mutex released.
 */
#include "platform/video/PixelBufferPool.h"

#include <algorithm>
#include <cstdint>

namespace orvane::video {

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(const PixelBufferAttributes& attributes) {
    // The sign check comes first because a negative size cast to size_t would become a huge one.
    if (attributes.width <= 0 || attributes.height <= 0) {
        return nullptr;
    }
    // Probe the format once so an impossible pool fails at creation, not on every frame.
    if (!PixelBuffer::create(size_t(attributes.width), size_t(attributes.height),
                             attributes.pixelFormat)) {
        return nullptr;
    }
    return std::shared_ptr<PixelBufferPool>(new PixelBufferPool(attributes));
}

PixelBufferPool::PixelBufferPool(const PixelBufferAttributes& attributes)
    : _state(std::make_shared<State>()) {
    _state->attributes = attributes;
}

PixelBufferPool::Result PixelBufferPool::createPixelBuffer(
    const PixelBufferPoolAuxAttributes& aux) {
    std::unique_ptr<PixelBuffer> buffer;
    uint64_t generation = 0;
    {
        util::MutexLocker guard(_state->mutex);
        if (aux.allocationThreshold && _state->inUse >= *aux.allocationThreshold) {
            return {PoolStatus::WouldExceedAllocationThreshold, nullptr};
        }
        if (aux.keepAvailable > 0) {
            // What could still be served after this request: free buffers (adopted ones are all
            // there is) and, for a pool that allocates, the room under the threshold.
            size_t available = _state->adopted ? _state->free.size() : SIZE_MAX;
            if (aux.allocationThreshold) {
                // The subtraction cannot wrap, since a count at or over the threshold was refused
                // above. With a threshold of 3, keepAvailable 1 and 2 buffers in use, available is
                // 1 and the request is refused; with 1 in use it is 2, and serving it leaves 1.
                available = std::min(available, *aux.allocationThreshold - _state->inUse);
            }
            if (available <= aux.keepAvailable) {
                return {PoolStatus::WouldExceedAllocationThreshold, nullptr};
            }
        }
        if (!_state->free.empty()) {
            buffer = std::move(_state->free.back());
            _state->free.pop_back();
            _state->handedOut.push_back(buffer.get());
        } else if (_state->adopted) {
            return {PoolStatus::WouldExceedAllocationThreshold, nullptr};
        }
        // Counted before the allocation below, which runs without the lock, so that concurrent
        // requests see the slot as taken. A failed allocation gives it back.
        ++_state->inUse;
        generation = _state->generation;
    }
    if (!buffer) {
        const auto& a = _state->attributes;
        buffer = PixelBuffer::allocate(size_t(a.width), size_t(a.height), a.pixelFormat);
        util::MutexLocker guard(_state->mutex);
        if (!buffer) {
            --_state->inUse;
            return {PoolStatus::AllocationFailed, nullptr};
        }
        ++_state->allocated;
        // A discard may have come in while the lock was open. The buffer is still served then, but
        // its older generation gets it freed on release, so it is not listed as handed out.
        if (_state->generation == generation) {
            _state->handedOut.push_back(buffer.get());
        }
    }
    // The weak reference lets the pool's state and free buffers go away while other buffers are
    // still out; the deleter then just frees its own.
    std::weak_ptr<State> weakState = _state;
    PixelBuffer* raw = buffer.release();
    return {PoolStatus::Success,
            PixelBufferRef(raw, [weakState, generation](PixelBuffer* released) {
                std::unique_ptr<PixelBuffer> owned(released);
                if (auto state = weakState.lock()) {
                    util::MutexLocker guard(state->mutex);
                    --state->inUse;
                    // Both lists hold bare addresses, so the entries go before the memory does: a
                    // later buffer at the same address would otherwise pass for this one.
                    const bool retired = std::erase(state->retired, released) > 0;
                    std::erase(state->handedOut, released);
                    if (!retired && state->generation == generation) {
                        state->free.push_back(std::move(owned));
                    }
                }
                // A discarded buffer is freed here, outside the pool's lock.
            })};
}

void PixelBufferPool::adoptBuffer(std::unique_ptr<PixelBuffer> buffer) {
    if (!buffer) {
        return;
    }
    util::MutexLocker guard(_state->mutex);
    // Stays set until discardBuffers, even once every adopted buffer is retired, so a request that
    // finds no free buffer is refused until then.
    _state->adopted = true;
    _state->free.push_back(std::move(buffer));
}

void PixelBufferPool::discardBuffers() {
    std::vector<std::unique_ptr<PixelBuffer>> discarded;
    {
        util::MutexLocker guard(_state->mutex);
        // Swapped out so that the buffers are freed after the lock is dropped. inUse is left
        // alone, because buffers still out count until their release.
        discarded.swap(_state->free);
        _state->handedOut.clear();
        ++_state->generation;
        _state->adopted = false;
    }
}

void PixelBufferPool::retireBuffer(const PixelBuffer& buffer) {
    // Declared before the guard and so destroyed after it, which frees the memory with the mutex
    // released.
    std::unique_ptr<PixelBuffer> freed;
    util::MutexLocker guard(_state->mutex);
    auto& free = _state->free;
    const auto at = std::find_if(free.begin(), free.end(),
                                 [&](const auto& candidate) { return candidate.get() == &buffer; });
    if (at != free.end()) {
        freed = std::move(*at);
        free.erase(at);
    } else if (std::find(_state->retired.begin(), _state->retired.end(), &buffer) ==
               _state->retired.end()) {
        _state->retired.push_back(&buffer);
        std::erase(_state->handedOut, &buffer);
    }
}

bool PixelBufferPool::isHandedOut(const PixelBuffer& buffer) const {
    util::MutexLocker guard(_state->mutex);
    return std::find(_state->handedOut.begin(), _state->handedOut.end(), &buffer) !=
           _state->handedOut.end();
}

bool PixelBufferPool::isFree(const PixelBuffer& buffer) const {
    util::MutexLocker guard(_state->mutex);
    return std::any_of(_state->free.begin(), _state->free.end(),
                       [&](const auto& candidate) { return candidate.get() == &buffer; });
}

size_t PixelBufferPool::buffersInUse() const {
    util::MutexLocker guard(_state->mutex);
    return _state->inUse;
}

size_t PixelBufferPool::buffersAllocated() const {
    util::MutexLocker guard(_state->mutex);
    return _state->allocated;
}

size_t PixelBufferPool::buffersRetired() const {
    util::MutexLocker guard(_state->mutex);
    return _state->retired.size();
}

}  // namespace orvane::video
