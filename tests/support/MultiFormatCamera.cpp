/*
 * Plays a webcam as a PipeWire stream that offers a list of formats and sends one flat colour in
 * whichever is negotiated. The constructor connects the stream and starts a sender thread; when
 * the peer settles on a format, onParamChanged() records it and asks for buffers of a fitting
 * size, and send() then fills one buffer per tick. Stream state is shared between PipeWire's loop
 * thread and the sender under the loop's lock, while a separate mutex covers the copy that tests
 * read. Teardown must end the sender first, then the stream, then the loop.
 */
#include "support/MultiFormatCamera.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/JpegEncoder.h"

namespace orvane::testing {

using capture::RawPixelFormat;

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 video range, what cameras send.
Yuv yuvOf(const Rgb& c) {
    const auto clamp = [](double v) {
        return uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
    };
    // The green {40, 200, 60} comes out as Y 133, U 90, V 68. Rounding and clamping keep each
    // result within a byte.
    return {clamp(16 + 0.257 * c.r + 0.504 * c.g + 0.098 * c.b),
            clamp(128 - 0.148 * c.r - 0.291 * c.g + 0.439 * c.b),
            clamp(128 + 0.439 * c.r - 0.368 * c.g - 0.071 * c.b)};
}

}  // namespace

// Lives on the heap behind `_state`, so the address given to PipeWire as callback data and to the
// sender's lambda stays fixed as long as the camera exists.
struct MultiFormatCamera::State {
    std::vector<capture::OfferedFormat> formats;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::thread sender;
    // Atomic because the sender reads it without holding the loop's lock.
    std::atomic<bool> stop{false};
    std::atomic<bool> published{false};

    // Loop thread (and the sender, under the loop's lock).
    std::optional<capture::ChosenFormat> negotiated;
    bool streaming = false;
    // The one compressed picture sent as each MJPG frame, made when that format is negotiated.
    std::vector<uint8_t> jpeg;

    mutable std::mutex mutex;  // guards `chosen` for the test's thread
    // Keeps the last format agreed on: unlike `negotiated`, it is not cleared when the stream's
    // format is withdrawn.
    std::optional<capture::ChosenFormat> chosen;

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
        // Leaving the streaming state, for a pause or an error alike, makes send() do nothing
        // until it returns.
        static_cast<State*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
    }

    static void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        if (id != SPA_PARAM_Format) {
            return;
        }
        // Cleared before parsing, so each early return below leaves send() idle rather than
        // sending the old format. A null param means the format was withdrawn.
        self->negotiated.reset();
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0) {
            return;
        }
        capture::ChosenFormat chosen;
        if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
            spa_video_info_mjpg info{};
            if (spa_format_video_mjpg_parse(param, &info) < 0) {
                return;
            }
            chosen = {RawPixelFormat::MJPG,
                      info.size.width,
                      info.size.height,
                      {info.framerate.num, info.framerate.denom}};
        } else {
            spa_video_info_raw info{};
            if (spa_format_video_raw_parse(param, &info) < 0) {
                return;
            }
            // The raw formats offered are NV12 and YUY2, so whatever is not NV12 is taken as YUY2.
            const RawPixelFormat format =
                info.format == SPA_VIDEO_FORMAT_NV12 ? RawPixelFormat::NV12 : RawPixelFormat::YUY2;
            chosen = {format,
                      info.size.width,
                      info.size.height,
                      {info.framerate.num, info.framerate.denom}};
        }
        if (chosen.format == RawPixelFormat::MJPG) {
            const Rgb c = colourOf(RawPixelFormat::MJPG);
            // Compressed here once, because all frames are alike and send() should only have to
            // copy.
            self->jpeg = encodeJpeg(chosen.width, chosen.height, 90, [&](uint32_t, uint32_t) {
                return Rgb8{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
            });
        }
        self->negotiated = chosen;
        {
            std::lock_guard guard(self->mutex);
            self->chosen = chosen;
        }
        // A JPEG's size varies, so MJPG gets the same room as YUY2, two bytes a pixel. At 1280x720
        // that is 1843200 bytes, against 1382400 for NV12.
        const size_t frameBytes =
            chosen.format == RawPixelFormat::MJPG   ? size_t(chosen.width) * chosen.height * 2
            : chosen.format == RawPixelFormat::NV12 ? size_t(chosen.width) * chosen.height * 3 / 2
                                                    : size_t(chosen.width) * chosen.height * 2;
        uint8_t storage[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[1];
        // Asks for 4 buffers, accepting 2 to 8. Each has a single block, so NV12's two planes lie
        // one after the other in it, as send() writes them.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(int32_t(frameBytes)), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(self->stream, params, 1);
    }

    // One frame of the negotiated format, under the loop's lock.
    void send() {
        if (!streaming || !negotiated) {
            return;
        }
        // Null when the consumer still holds the buffers; this frame is then skipped and the
        // sender tries again at its next tick.
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer) {
            return;
        }
        spa_data& d = buffer->buffer->datas[0];
        auto* out = static_cast<uint8_t*>(d.data);
        const size_t w = negotiated->width;
        const size_t h = negotiated->height;
        const Yuv c = yuvOf(colourOf(negotiated->format));
        size_t size = 0;
        int32_t stride = 0;
        switch (negotiated->format) {
            case RawPixelFormat::MJPG:
                size = std::min<size_t>(jpeg.size(), d.maxsize);
                std::memcpy(out, jpeg.data(), size);
                break;
            case RawPixelFormat::NV12:
                size = std::min<size_t>(w * h * 3 / 2, d.maxsize);
                // The first w * h bytes are luma and the rest U, V pairs for 2x2 pixels. The
                // minimum keeps the fill inside a buffer smaller than the frame.
                std::memset(out, c.y, std::min(size, w * h));
                for (size_t i = w * h; i + 1 < size; i += 2) {
                    out[i] = c.u;
                    out[i + 1] = c.v;
                }
                stride = int32_t(w);
                break;
            default:
                size = std::min<size_t>(w * h * 2, d.maxsize);
                // Four bytes carry two pixels, Y U Y V, with one U and V between them. The bound
                // stops before a group that would not fit whole.
                for (size_t i = 0; i + 3 < size; i += 4) {
                    out[i] = c.y;
                    out[i + 1] = c.u;
                    out[i + 2] = c.y;
                    out[i + 3] = c.v;
                }
                stride = int32_t(w * 2);
                break;
        }
        // The consumer learns from the chunk how many bytes are valid. The stride stays 0 for
        // MJPG, since compressed data has no rows.
        d.chunk->offset = 0;
        d.chunk->size = uint32_t(size);
        d.chunk->stride = stride;
        pw_stream_queue_buffer(stream, buffer);
        // The stream is connected as a driver, so queueing a buffer does not by itself run the
        // graph; this starts the cycle that delivers it.
        pw_stream_trigger_process(stream);
    }
};

Rgb MultiFormatCamera::colourOf(RawPixelFormat format) {
    switch (format) {
        case RawPixelFormat::NV12:
            return {40, 200, 60};  // green
        case RawPixelFormat::MJPG:
            return {200, 50, 40};  // red
        default:
            return {40, 60, 210};  // blue
    }
}

MultiFormatCamera::MultiFormatCamera(const std::string& description, const std::string& nodeName,
                                     std::vector<capture::OfferedFormat> formats)
    : _state(std::make_unique<State>()) {
    State& s = *_state;
    s.formats = std::move(formats);
    pw_init(nullptr, nullptr);
    s.loop = pw_thread_loop_new("multi-format-camera", nullptr);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    // On this return `published` is still false and no sender exists; the destructor releases the
    // loop and context.
    if (pw_thread_loop_start(s.loop) < 0) {
        return;
    }
    // With the loop thread running, PipeWire calls from this thread need the lock.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (s.core) {
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
            nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(), nullptr);
        s.stream = pw_stream_new(s.core, nodeName.c_str(), props);
        // PipeWire keeps a pointer to this table rather than a copy, so it must outlive the
        // stream; being static, it serves all cameras.
        static const pw_stream_events kEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = State::onStateChanged;
            events.param_changed = State::onParamChanged;
            return events;
        }();
        pw_stream_add_listener(s.stream, &s.listener, &kEvents, &s);
        // The pods in `params` point into this storage, so it must stay in place until
        // pw_stream_connect() has returned.
        std::vector<uint8_t> storage(16384);
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), uint32_t(storage.size()));
        std::vector<const spa_pod*> params;
        for (const auto& offer : s.formats) {
            spa_pod_frame frame;
            spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
            const bool mjpg = offer.format == RawPixelFormat::MJPG;
            spa_pod_builder_add(
                &b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(mjpg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
            // Only raw video names a pixel layout; for MJPG the media subtype above says it all.
            if (!mjpg) {
                spa_pod_builder_add(
                    &b, SPA_FORMAT_VIDEO_format,
                    SPA_POD_Id(offer.format == RawPixelFormat::NV12 ? SPA_VIDEO_FORMAT_NV12
                                                                    : SPA_VIDEO_FORMAT_YUY2),
                    0);
            }
            const spa_rectangle size{offer.width, offer.height};
            spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_framerate, 0);
            spa_pod_frame choice;
            spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
            // An enumeration's first value is its default.
            spa_pod_builder_fraction(&b, offer.rates.front().num, offer.rates.front().denom);
            for (const auto& rate : offer.rates) {
                spa_pod_builder_fraction(&b, rate.num, rate.denom);
            }
            spa_pod_builder_pop(&b, &choice);
            params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame)));
        }
        // The builder yields null for a pod that did not fit the storage. In that case, or with no
        // formats at all, the stream is not connected.
        const bool described =
            std::find(params.begin(), params.end(), nullptr) == params.end() && !params.empty();
        // MAP_BUFFERS makes PipeWire map the memory that send() writes through `data`; DRIVER lets
        // this stream set the pace.
        s.published =
            described &&
            pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                              pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                              params.data(), uint32_t(params.size())) >= 0;
    }
    pw_thread_loop_unlock(s.loop);
    if (!s.published) {
        return;
    }
    s.sender = std::thread([&s] {
        auto next = std::chrono::steady_clock::now();
        while (!s.stop) {
            pw_thread_loop_lock(s.loop);
            s.send();
            pw_thread_loop_unlock(s.loop);
            // Counting from the previous deadline, not from now, keeps the time spent sending from
            // adding up into drift.
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });
}

MultiFormatCamera::~MultiFormatCamera() {
    State& s = *_state;
    s.stop = true;
    if (s.sender.joinable()) {
        // Joined before the lock is taken: the sender takes that lock itself, so waiting for it
        // while holding the lock could hang. Afterwards nothing can send on the stream destroyed
        // below.
        s.sender.join();
    }
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        if (s.stream) {
            pw_stream_destroy(s.stream);
        }
        if (s.core) {
            pw_core_disconnect(s.core);
        }
        // Released before stopping, because pw_thread_loop_stop() waits for the loop thread, which
        // needs the lock to finish.
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
    }
    if (s.context) {
        // The context uses the loop, so it goes first.
        pw_context_destroy(s.context);
    }
    if (s.loop) {
        pw_thread_loop_destroy(s.loop);
    }
}

bool MultiFormatCamera::started() const {
    return _state->published;
}

std::optional<capture::ChosenFormat> MultiFormatCamera::negotiated() const {
    // The mutex spares the test's thread the loop's lock and keeps it from reading a half-written
    // value.
    std::lock_guard guard(_state->mutex);
    return _state->chosen;
}

}  // namespace orvane::testing
