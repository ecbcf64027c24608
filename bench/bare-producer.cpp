// The floor of delivering a camera's frames through PipeWire: a Video/Source node that offers
// 1280x720 NV12 at 30 frames a second and, paced like the camera (absolute 1/30 s deadlines on
// CLOCK_MONOTONIC, the node driving its own graph), dequeues a buffer, fills in its chunk and
// header, queues it and triggers a cycle, without painting a single pixel. bench/frame-cost
// measures the camera's CPU per delivered frame against this program's.
//
// With --forward it is the floor of a webcam scene instead: it also captures the YUY2 webcam
// CAMERA_NODE with a second stream (a wake-up and a buffer to read for each webcam frame) and
// writes each webcam picture into the output buffer the next tick queues, with the least libyuv
// can do: one repack (YUY2ToNV12) at 1280x720; at another size, the repack of the part an aspect
// fill shows, then one plane-wise scale (NV12Scale, box filter). Nothing else touches a pixel: no
// caption, no second copy. A tick with no new webcam picture queues a buffer as it is.
// A Motion-JPEG webcam of 1280x720 is forwarded with libjpeg-turbo's fastest decode to Y'CbCr
// planes: raw data out, the fast integer DCT, luma straight into the output buffer, chroma into
// planes of its own that nothing reads. No chroma interleaving, no range conversion: the floor of
// any Motion-JPEG webcam scene, not a picture to look at.
//
//   bare-producer [NODE_NAME]                          runs until SIGINT or SIGTERM
//   bare-producer --forward CAMERA_NODE [NODE_NAME]     CAMERA_NODE: YUY2, or MJPG at 1280x720
//
// Its description contains the camera's own name, so the camera never takes it for a webcam.

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int64_t kFrameIntervalNs = 1'000'000'000 / 30;
// Blocks start on a page, as the camera asks: a frame written into a block a few cache lines
// into a page is slower to write.
constexpr uint32_t kPageSize = 4096;

std::atomic<bool> gStop{false};

struct Producer {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool streaming = false;
    bool negotiated = false;
    uint64_t sequence = 0;

    // Forwarding: the webcam's stream, the size it delivers, and the output buffer that holds
    // the latest webcam picture until the next tick queues it.
    pw_stream* capture = nullptr;
    spa_hook captureListener{};
    uint32_t webcamWidth = 0;
    uint32_t webcamHeight = 0;
    pw_buffer* pending = nullptr;
    // The part of a webcam picture of another size that the fill shows, repacked, before scaling.
    std::vector<uint8_t> cropped;
    // A Motion-JPEG webcam: the decoder and the chroma planes it writes.
    bool webcamJpeg = false;
    jpeg_decompress_struct jpeg{};
    jpeg_error_mgr jpegErrors{};
    std::jmp_buf jpegJump{};
    std::vector<uint8_t> chroma;
};

// A broken frame jumps back to the decode that read it.
void onJpegError(j_common_ptr cinfo) {
    std::longjmp(static_cast<Producer*>(cinfo->client_data)->jpegJump, 1);
}

// A 1280x720 Motion-JPEG picture decoded as fast as libjpeg-turbo can into Y'CbCr planes: luma
// into `out`'s luma plane, chroma into planes of its own.
void decodeJpeg(Producer& p, const uint8_t* in, size_t size, uint8_t* out) {
    jpeg_decompress_struct& c = p.jpeg;
    if (setjmp(p.jpegJump) != 0) {
        jpeg_abort_decompress(&c);
        return;
    }
    jpeg_mem_src(&c, in, static_cast<unsigned long>(size));
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || c.image_width != kWidth ||
        c.image_height != kHeight || c.num_components != 3) {
        jpeg_abort_decompress(&c);
        return;
    }
    c.raw_data_out = TRUE;
    c.out_color_space = JCS_YCbCr;
    c.dct_method = JDCT_IFAST;
    c.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&c);
    const unsigned lumaRows = unsigned(c.max_v_samp_factor) * DCTSIZE;
    const size_t chromaStride = size_t(c.comp_info[1].width_in_blocks) * DCTSIZE;
    const size_t chromaRows = DCTSIZE * (kHeight / lumaRows + 1);
    p.chroma.resize(2 * chromaStride * chromaRows);
    while (c.output_scanline < c.output_height) {
        const size_t top = c.output_scanline;
        const size_t chromaTop = top / size_t(c.max_v_samp_factor);
        JSAMPROW y[2 * DCTSIZE];
        JSAMPROW cb[DCTSIZE];
        JSAMPROW cr[DCTSIZE];
        for (unsigned i = 0; i < lumaRows; ++i) {
            y[i] = out + std::min<size_t>(top + i, kHeight - 1) * kWidth;
        }
        for (unsigned i = 0; i < DCTSIZE; ++i) {
            cb[i] = p.chroma.data() + (chromaTop + i) * chromaStride;
            cr[i] = cb[i] + chromaStride * chromaRows;
        }
        JSAMPARRAY planes[3] = {y, cb, cr};
        if (jpeg_read_raw_data(&c, planes, lumaRows) == 0) {
            jpeg_abort_decompress(&c);
            return;
        }
    }
    jpeg_finish_decompress(&c);
}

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
        SPA_POD_Int(int32_t(kWidth)), SPA_PARAM_BUFFERS_align, SPA_POD_Int(int32_t(kPageSize)),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(int32_t(sizeof(spa_meta_header)))));
    pw_stream_update_params(p->stream, params, 2);
}

void onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* p = static_cast<Producer*>(data);
    if (p->pending == buffer) {
        p->pending = nullptr;
    }
}

void onProcess(void*) {}

void onCaptureParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Producer*>(data);
    if (id != SPA_PARAM_Format) {
        return;
    }
    p->webcamWidth = 0;
    p->webcamHeight = 0;
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0) {
        return;
    }
    p->webcamJpeg = mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg;
    if (p->webcamJpeg) {
        spa_video_info_mjpg info{};
        if (spa_format_video_mjpg_parse(param, &info) < 0 || info.size.width != kWidth ||
            info.size.height != kHeight) {
            return;
        }
        p->webcamWidth = info.size.width;
        p->webcamHeight = info.size.height;
        // A compressed frame's buffers need a size, or frames arrive cut off.
        uint8_t storage[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_blocks,
            SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(int32_t(kWidth * kHeight * 2))));
        pw_stream_update_params(p->capture, &buffers, 1);
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_YUY2) {
        return;
    }
    p->webcamWidth = info.size.width;
    p->webcamHeight = info.size.height;
}

// The webcam's picture (YUY2, `stride` bytes a row) into `out` (NV12 1280x720).
void forwardPicture(Producer& p, const uint8_t* in, int stride, uint8_t* out) {
    uint8_t* outY = out;
    uint8_t* outUV = out + size_t(kWidth) * kHeight;
    const uint32_t w = p.webcamWidth;
    const uint32_t h = p.webcamHeight;
    if (w == kWidth && h == kHeight) {
        libyuv::YUY2ToNV12(in, stride, outY, int(kWidth), outUV, int(kWidth), int(kWidth),
                           int(kHeight));
        return;
    }
    // Aspect fill: the whole picture on the axis that fits, centred on the other, in even pixels.
    uint32_t cropWidth = w;
    uint32_t cropHeight = h;
    if (uint64_t(w) * kHeight > uint64_t(h) * kWidth) {
        cropWidth = uint32_t(uint64_t(h) * kWidth / kHeight) & ~1U;
    } else {
        cropHeight = uint32_t(uint64_t(w) * kHeight / kWidth) & ~1U;
    }
    const uint32_t x = ((w - cropWidth) / 2) & ~1U;
    const uint32_t y = ((h - cropHeight) / 2) & ~1U;
    const size_t uvStride = (cropWidth + 1) & ~1U;
    p.cropped.resize(size_t(cropWidth) * cropHeight + uvStride * ((cropHeight + 1) / 2));
    uint8_t* cropY = p.cropped.data();
    uint8_t* cropUV = cropY + size_t(cropWidth) * cropHeight;
    libyuv::YUY2ToNV12(in + size_t(y) * size_t(stride) + size_t(x) * 2, stride, cropY,
                       int(cropWidth), cropUV, int(uvStride), int(cropWidth), int(cropHeight));
    libyuv::NV12Scale(cropY, int(cropWidth), cropUV, int(uvStride), int(cropWidth), int(cropHeight),
                      outY, int(kWidth), outUV, int(kWidth), int(kWidth), int(kHeight),
                      libyuv::kFilterBox);
}

// A webcam frame: written into the output buffer the next tick sends.
void onCaptureProcess(void* data) {
    auto* p = static_cast<Producer*>(data);
    pw_buffer* in = pw_stream_dequeue_buffer(p->capture);
    if (!in) {
        return;
    }
    const spa_data& d = in->buffer->datas[0];
    if (p->webcamJpeg && p->webcamWidth > 0 && p->streaming && p->negotiated && d.data && d.chunk) {
        const uint64_t offset = std::min<uint64_t>(d.chunk->offset, d.maxsize);
        const uint64_t size = std::min<uint64_t>(d.chunk->size, d.maxsize - offset);
        if (!p->pending) {
            p->pending = pw_stream_dequeue_buffer(p->stream);
        }
        if (p->pending && p->pending->buffer->datas[0].data &&
            p->pending->buffer->datas[0].maxsize >= kFrameBytes) {
            decodeJpeg(*p, static_cast<const uint8_t*>(d.data) + offset, size_t(size),
                       static_cast<uint8_t*>(p->pending->buffer->datas[0].data));
        }
    } else if (p->webcamWidth > 0 && p->streaming && p->negotiated && d.data && d.chunk) {
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : int(p->webcamWidth * 2);
        const uint64_t offset = std::min<uint64_t>(d.chunk->offset, d.maxsize);
        const bool whole = offset + uint64_t(stride) * p->webcamHeight <= d.maxsize;
        if (whole && !p->pending) {
            p->pending = pw_stream_dequeue_buffer(p->stream);
        }
        if (whole && p->pending && p->pending->buffer->datas[0].data &&
            p->pending->buffer->datas[0].maxsize >= kFrameBytes) {
            forwardPicture(*p, static_cast<const uint8_t*>(d.data) + offset, stride,
                           static_cast<uint8_t*>(p->pending->buffer->datas[0].data));
        }
    }
    pw_stream_queue_buffer(p->capture, in);
}

// One frame: the latest webcam picture when forwarding, otherwise the picture left as the buffer
// holds it.
void sendFrame(Producer& p, int64_t hostTimeNs) {
    pw_thread_loop_lock(p.loop);
    if (p.streaming && p.negotiated) {
        pw_buffer* buffer = p.pending ? p.pending : pw_stream_dequeue_buffer(p.stream);
        p.pending = nullptr;
        if (buffer) {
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

// Captures YUY2 of any size, or Motion-JPEG of 1280x720, from the node named `target`, as the
// camera captures its webcam.
bool connectCapture(Producer& p, pw_core* core, const std::string& target) {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
    p.capture = pw_stream_new(core, "bare forwarder capture", props);
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.param_changed = onCaptureParamChanged;
        events.process = onCaptureProcess;
        return events;
    }();
    pw_stream_add_listener(p.capture, &p.captureListener, &kEvents, &p);
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle minSize = SPA_RECTANGLE(2, 2);
    spa_rectangle size = SPA_RECTANGLE(kWidth, kHeight);
    spa_rectangle maxSize = SPA_RECTANGLE(4096, 4096);
    spa_fraction minRate = SPA_FRACTION(0, 1);
    spa_fraction rate = SPA_FRACTION(30, 1);
    spa_fraction maxRate = SPA_FRACTION(120, 1);
    const spa_pod* formats[2];
    formats[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size,
        SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    formats[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
    return pw_stream_connect(
               p.capture, PW_DIRECTION_INPUT, PW_ID_ANY,
               pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), formats,
               2) >= 0;
}

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string webcam;
    int next = 1;
    if (argc > 2 && std::strcmp(argv[1], "--forward") == 0) {
        webcam = argv[2];
        next = 3;
    }
    const std::string nodeName =
        argc > next ? argv[next] : (webcam.empty() ? "bare_producer" : "bare_forwarder");
    struct sigaction action {};
    action.sa_handler = [](int) { gStop = true; };
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    pw_init(&argc, &argv);
    Producer p;
    p.jpeg.err = jpeg_std_error(&p.jpegErrors);
    p.jpegErrors.error_exit = onJpegError;
    p.jpegErrors.emit_message = [](j_common_ptr, int) {};
    p.jpeg.client_data = &p;
    jpeg_create_decompress(&p.jpeg);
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
        nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        webcam.empty() ? "Orvane Camera bare producer" : "Orvane Camera bare forwarder", nullptr);
    p.stream = pw_stream_new(core, nodeName.c_str(), props);
    static const pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = onStateChanged;
        events.param_changed = onParamChanged;
        events.remove_buffer = onRemoveBuffer;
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
    if (!webcam.empty() && !connectCapture(p, core, webcam)) {
        pw_thread_loop_unlock(p.loop);
        std::fprintf(stderr, "bare-producer: cannot capture %s\n", webcam.c_str());
        return 1;
    }
    pw_thread_loop_unlock(p.loop);

    int64_t deadline = nowNs();
    while (!gStop) {
        sendFrame(p, nowNs());
        deadline += kFrameIntervalNs;
        const timespec at{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }

    pw_thread_loop_lock(p.loop);
    if (p.capture) {
        pw_stream_destroy(p.capture);
    }
    pw_stream_destroy(p.stream);
    pw_core_disconnect(core);
    pw_thread_loop_unlock(p.loop);
    pw_thread_loop_stop(p.loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(p.loop);
    jpeg_destroy_decompress(&p.jpeg);
    pw_deinit();
    return 0;
}
