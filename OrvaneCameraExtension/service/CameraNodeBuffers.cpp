#include "OrvaneCameraExtension/service/CameraNodeBuffers.h"

#include <pipewire/stream.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>

#include <algorithm>
#include <atomic>

namespace orvane::service {

CameraNodeBuffers::CameraNodeBuffers(std::shared_ptr<video::PixelBufferPool> pool)
    : _pool(std::move(pool)) {}

CameraNodeBuffers::~CameraNodeBuffers() {
    clear();
}

void CameraNodeBuffers::add(pw_buffer& buffer) {
    if (_slots.empty()) {
        // The first of a new set: the pool serves from these if they can be its pictures.
        if (_pool) {
            _pool->discardBuffers();
        }
        _sharing = true;
    }
    Slot slot;
    slot.buffer = &buffer;
    spa_buffer& spa = *buffer.buffer;
    slot.busy = static_cast<spa_meta_busy*>(
        spa_buffer_find_meta_data(&spa, SPA_META_Busy, sizeof(spa_meta_busy)));
    // Without memory (not one block of shared memory of a frame's size, or it cannot be mapped) the
    // buffer stays unused: a frame finds nothing to copy into and is dropped.
    std::shared_ptr<video::SharedMemory> memory = mapMemory(spa);
    if (_sharing) {
        std::unique_ptr<video::PixelBuffer> picture;
        if (const char* problem = sharedPicture(memory, picture)) {
            stopSharing(problem);
        } else {
            slot.picture = picture.get();
            _pool->adoptBuffer(std::move(picture));
        }
    }
    if (memory) {
        // Where frames are copied to when they are not drawn in place. A memory file PipeWire
        // does not map for the node; an address it gives stays as it is.
        if (!spa.datas[0].data) {
            spa.datas[0].data = memory->data();
        }
        slot.memory = std::move(memory);
    }
    _slots.push_back(std::move(slot));
}

std::shared_ptr<video::SharedMemory> CameraNodeBuffers::mapMemory(const spa_buffer& buffer) const {
    if (!_layout || buffer.n_datas < 1) {
        return nullptr;
    }
    const spa_data& data = buffer.datas[0];
    if (data.maxsize < _layout->frameBytes) {
        return nullptr;
    }
    // PipeWire hands the block over either as a memory file, or (as 0.3.65 does) as an address in
    // the memory it shares with the consumer and has mapped here.
    if (data.type == SPA_DATA_MemFd) {
        return video::SharedMemory::map(int(data.fd), data.mapoffset, data.maxsize);
    }
    if (data.type == SPA_DATA_MemPtr) {
        return video::SharedMemory::alias(data.data, data.maxsize);
    }
    return nullptr;
}

void CameraNodeBuffers::remove(const pw_buffer& buffer) {
    const auto at = std::find_if(_slots.begin(), _slots.end(),
                                 [&](const Slot& slot) { return slot.buffer == &buffer; });
    if (at == _slots.end()) {
        return;
    }
    retire(*at);
    _slots.erase(at);
    if (_slots.empty()) {
        clear();
    }
}

void CameraNodeBuffers::clear() {
    for (Slot& slot : _slots) {
        retire(slot);
    }
    _slots.clear();
    if (_sharing && _pool) {
        // Back to pictures of the pool's own until the next set of buffers.
        _pool->discardBuffers();
    }
    _sharing = false;
}

void CameraNodeBuffers::retire(Slot& slot) {
    if (slot.picture && _pool) {
        _pool->retireBuffer(*slot.picture);
    }
    slot.picture = nullptr;
    // A picture PipeWire had is let go of here; its memory stays mapped while anyone holds it.
    slot.sent.reset();
}

void CameraNodeBuffers::returned(const pw_buffer& buffer) {
    if (Slot* slot = slotFor(buffer)) {
        slot->queued = false;
        slot->silentChecks = 0;
        slot->heldWhenConsumerLeft = false;
        // Back to the pool, still showing what it showed.
        slot->sent.reset();
    }
}

pw_buffer* CameraNodeBuffers::bufferFor(const video::PixelBuffer& picture) const {
    for (const Slot& slot : _slots) {
        if (!slot.queued && slot.memory && (!_sharing || slot.picture == &picture)) {
            return slot.buffer;
        }
    }
    return nullptr;
}

void CameraNodeBuffers::queued(const pw_buffer& buffer, video::PixelBufferRef picture) {
    if (Slot* slot = slotFor(buffer)) {
        slot->queued = true;
        slot->frame = ++_framesQueued;
        if (_sharing) {
            slot->sent = std::move(picture);
        }
    }
}

void CameraNodeBuffers::releaseHoldsNobodyHas(bool noConsumer) {
    for (const Slot& slot : _slots) {
        if (!slot.busy) {
            continue;
        }
        std::atomic_ref<uint32_t> count(slot.busy->count);
        uint32_t value = count.load(std::memory_order_relaxed);
        // Below zero (as the signed count it is): more releases than holds. A consumer may move
        // it at the same moment; then the next frame tries again.
        if (value != 0 && (noConsumer || int32_t(value) < 0)) {
            count.compare_exchange_strong(value, 0, std::memory_order_relaxed);
        }
    }
}

void CameraNodeBuffers::consumerLeft() {
    for (Slot& slot : _slots) {
        if (stateOf(slot) == State::HeldByConsumer) {
            slot.heldWhenConsumerLeft = true;
        }
    }
}

size_t CameraNodeBuffers::takeBackHolds(Check check, const HoldLimits& limits) {
    const auto recent = [&](const Slot& slot) {
        return slot.frame + limits.recentFrames > _framesQueued;
    };
    size_t takenBack = 0;
    size_t held = 0;
    for (Slot& slot : _slots) {
        if (stateOf(slot) != State::HeldByConsumer) {
            slot.silentChecks = 0;
            slot.heldWhenConsumerLeft = false;
            continue;
        }
        slot.silentChecks = check == Check::Silence ? slot.silentChecks + 1 : 0;
        if ((slot.heldWhenConsumerLeft && !recent(slot)) ||
            slot.silentChecks >= limits.silentChecks) {
            takeBack(slot);
            ++takenBack;
        } else {
            ++held;
        }
    }
    // More held than the sender can spare: the oldest frames go first.
    while (held > limits.heldAtMost) {
        Slot* oldest = nullptr;
        for (Slot& slot : _slots) {
            if (stateOf(slot) == State::HeldByConsumer && !recent(slot) &&
                (!oldest || slot.frame < oldest->frame)) {
                oldest = &slot;
            }
        }
        if (!oldest) {
            break;
        }
        takeBack(*oldest);
        ++takenBack;
        --held;
    }
    return takenBack;
}

void CameraNodeBuffers::takeBack(Slot& slot) {
    // The consumer, if it still lives and reads the buffer, may see a newer frame in it: better
    // than every consumer of the camera seeing none. Its release later reads below zero and is
    // set back by releaseHoldsNobodyHas().
    std::atomic_ref<uint32_t>(slot.busy->count).store(0, std::memory_order_relaxed);
    slot.silentChecks = 0;
    slot.heldWhenConsumerLeft = false;
}

size_t CameraNodeBuffers::outstanding() const {
    return size_t(
        std::count_if(_slots.begin(), _slots.end(), [](const Slot& slot) { return slot.queued; }));
}

size_t CameraNodeBuffers::inState(State state) const {
    if (state == State::Removed) {
        return _pool ? _pool->buffersRetired() : 0;
    }
    return size_t(std::count_if(_slots.begin(), _slots.end(),
                                [&](const Slot& slot) { return stateOf(slot) == state; }));
}

std::optional<CameraNodeBuffers::State> CameraNodeBuffers::stateOf(const pw_buffer& buffer) const {
    const Slot* slot = slotFor(buffer);
    return slot ? std::optional(stateOf(*slot)) : std::nullopt;
}

CameraNodeBuffers::State CameraNodeBuffers::stateOf(const Slot& slot) const {
    if (slot.queued) {
        const bool held =
            slot.busy &&
            int32_t(std::atomic_ref<uint32_t>(slot.busy->count).load(std::memory_order_relaxed)) >
                0;
        return held ? State::HeldByConsumer : State::Queued;
    }
    if (_sharing && slot.picture && _pool && !_pool->isFree(*slot.picture)) {
        return State::Drawing;
    }
    return State::InPool;
}

const char* CameraNodeBuffers::sharedPicture(const std::shared_ptr<video::SharedMemory>& memory,
                                             std::unique_ptr<video::PixelBuffer>& picture) const {
    if (!_pool || !_pool->attributes().sharedMemory) {
        return "the stream's pictures are not drawn in shareable memory";
    }
    const auto& attributes = _pool->attributes();
    if (!_layout || uint32_t(attributes.width) != _layout->width ||
        uint32_t(attributes.height) != _layout->height ||
        attributes.pixelFormat != _layout->pixelFormat) {
        return "the negotiated format is not the one the pictures are drawn in";
    }
    if (!memory) {
        return "PipeWire's buffers are not shared memory of a frame's size in one block";
    }
    picture = video::PixelBuffer::wrapShared(memory, size_t(attributes.width),
                                             size_t(attributes.height), attributes.pixelFormat);
    if (!picture) {
        return reinterpret_cast<uintptr_t>(memory->data()) % video::PixelBuffer::kRowAlignment != 0
                   ? "PipeWire's buffers do not start where the pictures' rows must"
                   : "the consumer's row layout differs from the pictures'";
    }
    // The consumer reads the planes one after the other at the negotiated stride.
    const FrameLayout& layout = *_layout;
    bool sameLayout = picture->dataSize() == layout.frameBytes;
    for (size_t plane = 0; plane < picture->planeCount(); ++plane) {
        const size_t offset = size_t(picture->baseAddressOfPlane(plane) - picture->baseAddress());
        sameLayout = sameLayout && picture->bytesPerRowOfPlane(plane) == layout.stride &&
                     offset == (plane == 0 ? 0 : size_t(layout.stride) * layout.height);
    }
    if (!sameLayout) {
        picture.reset();
        return "the consumer's row layout differs from the pictures'";
    }
    return nullptr;
}

void CameraNodeBuffers::stopSharing(const char* reason) {
    // The pictures already adopted leave the pool; their buffers keep the memory and are copied
    // into from now on.
    for (Slot& slot : _slots) {
        retire(slot);
    }
    if (_sharing && _pool) {
        _pool->discardBuffers();
    }
    _sharing = false;
    _copyReason = reason;
}

CameraNodeBuffers::Slot* CameraNodeBuffers::slotFor(const pw_buffer& buffer) {
    for (Slot& slot : _slots) {
        if (slot.buffer == &buffer) {
            return &slot;
        }
    }
    return nullptr;
}

const CameraNodeBuffers::Slot* CameraNodeBuffers::slotFor(const pw_buffer& buffer) const {
    return const_cast<CameraNodeBuffers*>(this)->slotFor(buffer);
}

}  // namespace orvane::service
