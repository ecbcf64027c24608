// The floor of delivering a camera's frames through PipeWire: a Video/Source node that offers
// 1280x720 NV12 at 30 frames a second and, paced like the camera (absolute 1/30 s deadlines on
// CLOCK_MONOTONIC, the node driving its own graph), dequeues a buffer, fills in its chunk and
// header, queues it and triggers a cycle, without painting a single pixel. bench/frame-cost
// measures the camera's CPU per delivered frame against this program's.
//
//   bare-producer [NODE_NAME]        runs until SIGINT or SIGTERM
//
// Its description contains the camera's own name, so the camera never takes it for a webcam.

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int64_t kFrameIntervalNs = 1'000'000'000 / 30;

std::atomic<bool> gStop{false};

struct Producer {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool streaming = false;
    bool negotiated = false;
    uint64_t sequence = 0;
};

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<Producer*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format) {
        return;
    }
    p->negotiated = param != nullptr;
    if (!param) {
        return;
    }
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(int32_t(kFrameBytes)), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(int32_t(kWidth)), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
    pw_stream_update_params(p->stream, params, 2);
}

void onProcess(void*) {}

// One frame: the picture left as the buffer holds it.
void sendFrame(Producer& p, int64_t hostTimeNs) {
    pw_thread_loop_lock(p.loop);
    if (p.streaming && p.negotiated) {
        if (pw_buffer* buffer = pw_stream_dequeue_buffer(p.stream)) {
            spa_data& d = buffer->buffer->datas[0];
            d.chunk->offset = 0;
            d.chunk->size = kFrameBytes;
            d.chunk->stride = int32_t(kWidth);
            d.chunk->flags = SPA_CHUNK_FLAG_NONE;
            if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(
                    buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
                header->flags = 0;
                header->offset = 0;
                header->pts = hostTimeNs;
                header->dts_offset = 0;
                header->seq = p.sequence;
            }
            ++p.sequence;
            pw_stream_queue_buffer(p.stream, buffer);
            pw_stream_trigger_process(p.stream);
        }
    }
    pw_thread_loop_unlock(p.loop);
}

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string nodeName = argc > 1 ? argv[1] : "bare_producer";
    struct sigaction action {};
    action.sa_handler = [](int) { gStop = true; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    pw_init(&argc, &argv);
    Producer p;
    p.loop = pw_thread_loop_new("bare-producer", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
    pw_thread_loop_start(p.loop);
    pw_thread_loop_lock(p.loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) {
        pw_thread_loop_unlock(p.loop);
        std::fprintf(stderr, "bare-producer: no PipeWire daemon to connect to\n");
        return 1;
    }
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
        nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, "Orvane Camera bare producer", nullptr);
    p.stream = pw_stream_new(core, nodeName.c_str(), props);
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.process = onProcess;
        return events;
    }();
    pw_stream_add_listener(p.stream, &p.listener, &kEvents, &p);

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size = SPA_RECTANGLE(kWidth, kHeight);
    spa_fraction rate = SPA_FRACTION(30, 1);
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_colorRange,
        SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_colorMatrix,
        SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601)));
    pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &format,
                      1);
    pw_thread_loop_unlock(p.loop);

    int64_t deadline = nowNs();
    while (!gStop) {
        sendFrame(p, nowNs());
        deadline += kFrameIntervalNs;
        const timespec at{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }

    pw_thread_loop_lock(p.loop);
    pw_stream_destroy(p.stream);
    pw_core_disconnect(core);
    pw_thread_loop_unlock(p.loop);
    pw_thread_loop_stop(p.loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(p.loop);
    pw_deinit();
    return 0;
}
