/*
 * Runs one PipeWire input stream from a camera node and hands its frames to the output. start()
 * offers the capture formats, connects, and waits until onStateChanged() reports streaming or an
 * error. On the loop's thread, onParamChanged() leads to formatChanged(), which stores the
 * negotiated format, and onProcess() leads to deliver(), which describes each buffer with that
 * stored format. Until a usable format is stored, buffers go back to the stream undelivered. Both
 * sides share the stream, its state and the format under the loop's lock.
 */
#include "platform/capture/PipeWireCaptureStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <vector>

#include "platform/capture/CaptureFormatChoice.h"
#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/capture/CaptureVideoDataOutput.h"
#include "platform/capture/FrameConverter.h"
#include "platform/pipewire/PipeWireParams.h"
#include "platform/video/MediaTime.h"

namespace orvane::capture {

namespace {

// Reads back what spaFormatFor() offered, so the two switches have to cover the same formats. One
// added only there could be negotiated, but nullopt here would leave the format unknown and each
// of its frames dropped.
std::optional<RawPixelFormat> rawFormatFor(uint32_t spaFormat) {
    switch (spaFormat) {
        case SPA_VIDEO_FORMAT_YUY2:
            return RawPixelFormat::YUY2;
        case SPA_VIDEO_FORMAT_NV12:
            return RawPixelFormat::NV12;
        case SPA_VIDEO_FORMAT_I420:
            return RawPixelFormat::I420;
        case SPA_VIDEO_FORMAT_BGRx:
            return RawPixelFormat::BGRx;
        case SPA_VIDEO_FORMAT_RGBx:
            return RawPixelFormat::RGBx;
        case SPA_VIDEO_FORMAT_BGRA:
            return RawPixelFormat::BGRA;
        case SPA_VIDEO_FORMAT_RGBA:
            return RawPixelFormat::RGBA;
        default:
            return std::nullopt;
    }
}

// What the negotiated format says of its colours; a camera that says nothing (V4L2 webcams, most
// producers) sends BT.601 in video range.
YuvMatrix yuvMatrixFor(uint32_t spaMatrix) {
    switch (spaMatrix) {
        case SPA_VIDEO_COLOR_MATRIX_BT709:
            return YuvMatrix::Bt709;
        case SPA_VIDEO_COLOR_MATRIX_BT2020:
            return YuvMatrix::Bt2020;
        default:
            return YuvMatrix::Bt601;
    }
}

// Only an explicit 0-255 range counts as full; an unknown range is treated as video range.
YuvRange yuvRangeFor(uint32_t spaRange) {
    return spaRange == SPA_VIDEO_COLOR_RANGE_0_255 ? YuvRange::Full : YuvRange::Video;
}

// MJPG has no raw video format, since PipeWire names it by media subtype, so it ends as UNKNOWN.
// There is no default label, which lets a compiler's switch warning point at an enumerator added
// later.
uint32_t spaFormatFor(RawPixelFormat format) {
    switch (format) {
        case RawPixelFormat::YUY2:
            return SPA_VIDEO_FORMAT_YUY2;
        case RawPixelFormat::NV12:
            return SPA_VIDEO_FORMAT_NV12;
        case RawPixelFormat::I420:
            return SPA_VIDEO_FORMAT_I420;
        case RawPixelFormat::BGRx:
            return SPA_VIDEO_FORMAT_BGRx;
        case RawPixelFormat::RGBx:
            return SPA_VIDEO_FORMAT_RGBx;
        case RawPixelFormat::BGRA:
            return SPA_VIDEO_FORMAT_BGRA;
        case RawPixelFormat::RGBA:
            return SPA_VIDEO_FORMAT_RGBA;
        case RawPixelFormat::MJPG:
            break;
    }
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// One EnumFormat param for a preference (CaptureFormatChoice.h): its formats, its size or any, its
// rates; every choice's default is the frame's own 1280x720 at 30 fps where the choice allows.
const spa_pod* buildFormat(spa_pod_builder& b, const FormatPreference& preference) {
    // The first format decides the media subtype of the whole param, so the list must not be empty
    // or mix MJPG with raw formats: {NV12, MJPG} would put UNKNOWN into the raw enumeration.
    const bool mjpg = preference.formats.front() == RawPixelFormat::MJPG;
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(mjpg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
    if (!mjpg) {
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        if (preference.formats.size() == 1) {
            spa_pod_builder_id(&b, spaFormatFor(preference.formats.front()));
        } else {
            spa_pod_frame choice;
            spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
            // An enumeration's first value is its default.
            spa_pod_builder_id(&b, spaFormatFor(preference.formats.front()));
            // The first format is written again on purpose, as default and then as alternative:
            // {NV12, YUY2} becomes NV12, NV12, YUY2.
            for (RawPixelFormat format : preference.formats) {
                spa_pod_builder_id(&b, spaFormatFor(format));
            }
            spa_pod_builder_pop(&b, &choice);
        }
    }
    const spa_rectangle defaultSize{k1280x720Size.width, k1280x720Size.height};
    const spa_rectangle minSize{1, 1};
    const spa_rectangle maxSize{kMaxCaptureDimension, kMaxCaptureDimension};
    // A preferred size is written as a fixed value the camera must match; without one, any size
    // from 1x1 to the maximum is accepted.
    if (preference.size) {
        const spa_rectangle size{preference.size->width, preference.size->height};
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    } else {
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize), 0);
    }
    const spa_fraction rate30{30, 1};
    // Exactly30 is the fixed fraction 30/1. AtLeast25 gives the range 25/1 to kMaxCaptureRate with
    // 30/1 as default, and any other bound starts that range at 0/1.
    if (preference.rate == RateBound::Exactly30) {
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate30), 0);
    } else {
        const spa_fraction minRate{preference.rate == RateBound::AtLeast25 ? 25u : 0u, 1};
        const spa_fraction maxRate{kMaxCaptureRate, 1};
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_framerate,
                            SPA_POD_CHOICE_RANGE_Fraction(&rate30, &minRate, &maxRate), 0);
    }
    // The builder gives null here when its storage was too small for the object; start() checks
    // for that.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

}  // namespace

// Called on the loop's thread. The error text is stored before the signal, so when start() wakes
// and sees the error state, the message is already there.
void PipeWireCaptureStream::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                           const char* error) {
    auto* self = static_cast<PipeWireCaptureStream*>(data);
    self->_connection->threadLoop().assertHeld();
    self->_state = state;
    if (state == PW_STREAM_STATE_ERROR) {
        // The text is copied because start() reads it after this callback has returned. PipeWire
        // may give no text, hence the fallback.
        self->_error = error ? error : "the capture stream failed";
    }
    self->_connection->signal();
}

void PipeWireCaptureStream::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireCaptureStream*>(data);
    self->_connection->threadLoop().assertHeld();
    if (id == SPA_PARAM_Format) {
        self->formatChanged(param);
    }
}

// Takes one buffer per call and gives it back on a single path, whatever deliver() decides. A
// buffer not queued again would be lost to the stream, and the camera would run out of buffers to
// fill.
void PipeWireCaptureStream::onProcess(void* data) {
    auto* self = static_cast<PipeWireCaptureStream*>(data);
    self->_connection->threadLoop().assertHeld();
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->_stream.get());
    if (!buffer) {
        return;
    }
    self->deliver(*buffer);
    // Queued after deliver() because the frame's planes point into this buffer's memory, which the
    // producer may overwrite once it has the buffer back.
    pw_stream_queue_buffer(self->_stream.get(), buffer);
}

void PipeWireCaptureStream::formatChanged(const spa_pod* param) {
    // Cleared first and set again only after the checks below, so each early return leaves
    // deliver() dropping frames instead of reading them with a stale format. A null param means
    // that the format was taken away.
    _formatKnown = false;
    if (!param) {
        return;
    }
    spa_video_info info{};
    // The media type and subtype are parsed first because they tell which member of the info union
    // the second parse may fill.
    if (spa_format_parse(param, &info.media_type, &info.media_subtype) < 0 ||
        info.media_type != SPA_MEDIA_TYPE_video) {
        return;
    }
    if (info.media_subtype == SPA_MEDIA_SUBTYPE_raw) {
        if (spa_format_video_raw_parse(param, &info.info.raw) < 0) {
            return;
        }
        auto format = rawFormatFor(info.info.raw.format);
        if (!format) {
            return;
        }
        _format = *format;
        _matrix = yuvMatrixFor(info.info.raw.color_matrix);
        _range = yuvRangeFor(info.info.raw.color_range);
        _width = info.info.raw.size.width;
        _height = info.info.raw.size.height;
    } else if (info.media_subtype == SPA_MEDIA_SUBTYPE_mjpg) {
        if (spa_format_video_mjpg_parse(param, &info.info.mjpg) < 0) {
            return;
        }
        _format = RawPixelFormat::MJPG;
        _width = info.info.mjpg.size.width;
        _height = info.info.mjpg.size.height;
    } else {
        return;
    }
    if (_width == 0 || _height == 0 || _width > kMaxCaptureDimension ||
        _height > kMaxCaptureDimension) {
        return;
    }
    _formatKnown = true;

    // The pods built below lie inside this array, so it has to stay in scope until
    // pw_stream_update_params() has returned.
    uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    pipewire::BufferLayout layout;
    layout.preferredCount = 4;
    if (_format == RawPixelFormat::MJPG) {
        // A compressed frame has no size the format implies; without one given here the
        // producer's buffers can be too small and frames arrive cut off.
        layout.blocks = 1;
        // Two bytes per pixel, as much as an uncompressed YUY2 picture takes: 1280x720 asks for
        // 1,843,200 bytes.
        layout.size = int32_t(_width * _height * 2);
    }
    params[0] = pipewire::buildBuffersParam(b, layout);
    params[1] = pipewire::buildHeaderMetaParam(b);
    pw_stream_update_params(_stream.get(), params, 2);
}

// Describes the buffer's blocks as planes without copying pixels. Each return before the last line
// drops the frame, and onProcess() still requeues the buffer.
void PipeWireCaptureStream::deliver(pw_buffer& buffer) {
    // Read before any other work, so the time spent below does not shift the frame's timestamp.
    const uint64_t arrivalNs = video::HostClock::nowNs();
    if (!_formatKnown) {
        return;
    }
    RawFrame frame;
    frame.format = _format;
    frame.matrix = _matrix;
    frame.range = _range;
    frame.width = _width;
    frame.height = _height;
    const spa_buffer* spaBuffer = buffer.buffer;
    // Blocks beyond the planes a RawFrame can hold are ignored. planeCount later carries this
    // number of blocks, which need not be the number of planes the format implies.
    const size_t count = std::min<size_t>(spaBuffer->n_datas, frame.planes.size());
    if (count == 0) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const spa_data& d = spaBuffer->datas[i];
        // One unusable block drops the whole frame. A negative stride has to be refused here
        // because the cast to size_t below would turn it into a huge value.
        if (!d.data || !d.chunk || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) ||
            d.chunk->stride < 0) {
            return;
        }
        // Never trust the chunk beyond the mapped size.
        const size_t offset = std::min<size_t>(d.chunk->offset, d.maxsize);
        // The offset is limited first, so this subtraction cannot wrap. With maxsize 1000, offset
        // 900 and size 300 leave 100 bytes; offset 1200 becomes 1000 and leaves an empty plane.
        const size_t size = std::min<size_t>(d.chunk->size, d.maxsize - offset);
        frame.planes[i] = {static_cast<const uint8_t*>(d.data) + offset, size,
                           size_t(d.chunk->stride)};
    }
    frame.planeCount = count;
    _output->deliverFrame(frame, arrivalNs);
}

PipeWireCaptureStream::PipeWireCaptureStream(std::shared_ptr<PipeWireConnection> connection,
                                             uint64_t targetSerial, CaptureSize captureSize,
                                             std::shared_ptr<CaptureVideoDataOutput> output)
    : _connection(std::move(connection)),
      _targetSerial(targetSerial),
      _captureSize(captureSize),
      _output(std::move(output)) {
    // PipeWire keeps a pointer to this table rather than a copy, so it is a member and has to
    // outlive the stream's listener.
    _streamEvents.version = PW_VERSION_STREAM_EVENTS;
    _streamEvents.state_changed = &PipeWireCaptureStream::onStateChanged;
    _streamEvents.param_changed = &PipeWireCaptureStream::onParamChanged;
    _streamEvents.process = &PipeWireCaptureStream::onProcess;
}

PipeWireCaptureStream::~PipeWireCaptureStream() {
    // The stream goes with the lock held: its callbacks may be running on the loop's thread.
    PipeWireConnection::Lock lock(_connection->threadLoop());
    // Reset in the body because members are destroyed only after it, when the lock has already
    // been released.
    _stream.reset();
}

// Holds the loop's lock from the first check to the result, so callbacks run only while waitFor()
// waits. A failure or timeout does not reset the stream here: it stays until the destructor or
// another start() replaces it.
util::Result<void, CaptureError> PipeWireCaptureStream::start(std::chrono::milliseconds timeout) {
    PipeWireConnection::Lock lock(_connection->threadLoop());
    if (_connection->broken()) {
        return CaptureError{"The PipeWire daemon went away"};
    }
    const std::string target = std::to_string(_targetSerial);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_NODE_NAME, "orvane-camera-capture", PW_KEY_NODE_DESCRIPTION, "Orvane Camera capture",
        PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    // pw_stream_new() takes ownership of the properties even when it fails, so they are not freed
    // here.
    _stream.reset(pw_stream_new(_connection->core(), "Orvane Camera capture", props));
    if (!_stream) {
        return CaptureError{"Cannot create the capture stream"};
    }
    // Added before connecting, so that no state or format event can be missed.
    pw_stream_add_listener(_stream.get(), _stream.listener(), &_streamEvents, this);

    // The formats in our order of preference, one param each: PipeWire takes the first that the
    // camera offers (CaptureFormatChoice.h).
    std::vector<uint8_t> storage(32768);
    // The params point into this storage, so the vector must not be resized before the connect
    // call has returned.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), uint32_t(storage.size()));
    std::vector<const spa_pod*> params;
    for (const FormatPreference& preference : captureFormatPreferences(_captureSize)) {
        params.push_back(buildFormat(b, preference));
    }
    // A full storage shows as a null pod; checking here keeps an incomplete list from being
    // offered.
    if (std::find(params.begin(), params.end(), nullptr) != params.end()) {
        return CaptureError{"Cannot describe the capture formats"};
    }

    // MAP_BUFFERS provides the data pointers that deliver() requires. Adding
    // PW_STREAM_FLAG_RT_PROCESS would move onProcess() to PipeWire's data thread, where the loop's
    // lock is not held.
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int res = pw_stream_connect(_stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                                          params.data(), uint32_t(params.size()));
        res < 0) {
        return CaptureError{std::string("Cannot connect the capture stream: ") + spa_strerror(res)};
    }
    // Connecting and paused are passing states and do not end the wait; only streaming or an error
    // does.
    const bool settled = _connection->waitFor(timeout, [this] {
        _connection->threadLoop().assertHeld();
        return _state == PW_STREAM_STATE_STREAMING || _state == PW_STREAM_STATE_ERROR;
    });
    // Tested before `settled`, because an error also ends the wait with true. What remains is a
    // broken connection or a timeout.
    if (_state == PW_STREAM_STATE_ERROR) {
        return CaptureError{_error};
    }
    if (!settled) {
        return CaptureError{_connection->broken() ? "The PipeWire daemon went away"
                                                  : "The camera did not start in time"};
    }
    return {};
}

}  // namespace orvane::capture
