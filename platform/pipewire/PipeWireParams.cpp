/*
 * Builds the SPA pods with which a stream states its buffer needs and asks for header metadata.
 * Both functions write into the caller's builder and return a pointer into that builder's memory,
 * so the pod is usable only while that memory is. Nothing is allocated or kept here.
 */
#include "platform/pipewire/PipeWireParams.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/pod/builder.h>

namespace orvane::pipewire {

const spa_pod* buildBuffersParam(spa_pod_builder& builder, const BufferLayout& layout) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
    spa_pod_builder_add(
        &builder, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(layout.preferredCount, layout.minCount, layout.maxCount), 0);
    // An unset field is left out of the pod altogether, not written as zero, so it puts no
    // constraint on the negotiation. The trailing 0 ends the builder's variadic list.
    if (layout.blocks) {
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(*layout.blocks), 0);
    }
    if (layout.size) {
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_size, SPA_POD_Int(*layout.size), 0);
    }
    if (layout.stride) {
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_stride, SPA_POD_Int(*layout.stride), 0);
    }
    if (layout.align) {
        spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_align, SPA_POD_Int(*layout.align), 0);
    }
    // The data type is a mask with one bit per memory kind, hence the shifts. MemFd is offered in
    // every case, and MemPtr joins it only when plainMemory is set.
    const int32_t types = (1 << SPA_DATA_MemFd) | (layout.plainMemory ? (1 << SPA_DATA_MemPtr) : 0);
    spa_pod_builder_add(&builder, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

const spa_pod* buildHeaderMetaParam(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
}

}  // namespace orvane::pipewire
