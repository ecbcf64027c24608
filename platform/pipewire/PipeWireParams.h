#pragma once

#include <spa/pod/builder.h>

#include <cstdint>
#include <optional>

namespace orvane::pipewire {

// The stream parameters both ends of our PipeWire use build the same way.

struct BufferLayout {
    int32_t preferredCount = 4;
    int32_t minCount = 2;
    int32_t maxCount = 8;
    // Memory blocks per buffer, bytes of each and of its rows; nullopt leaves them to the format
    // (a planar format's producer gives one block per plane).
    std::optional<int32_t> blocks;
    std::optional<int32_t> size;
    std::optional<int32_t> stride;
    // Alignment of each block's start in bytes; nullopt leaves PipeWire's default.
    std::optional<int32_t> align;
    // Whether plain memory is acceptable besides memfd memory.
    bool plainMemory = true;
};

// A Buffers param: buffers in memfd memory, or plain memory where the layout allows it.
const spa_pod* buildBuffersParam(spa_pod_builder& builder, const BufferLayout& layout);
// A Meta param asking for the header (presentation time, sequence number) in each buffer.
const spa_pod* buildHeaderMetaParam(spa_pod_builder& builder);

}  // namespace orvane::pipewire
