#include "OrvaneCameraExtension/service/PipeWireCameraNode.h"

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/log/SystemLog.h"
#include "platform/pipewire/PipeWireParams.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane::service {

namespace {

// How long the node waits for a frame before it fetches back the buffers consumers returned.
constexpr std::chrono::milliseconds kSilenceBeforeTakingBack{100};
// How many such waits in a row a buffer may read as held by a consumer before the node takes it
// back anyway: a consumer killed while holding it would otherwise stop the camera for everyone.
constexpr unsigned kHeldThroughSilences = 4;

// Our pixel formats and how PipeWire names them. NV12 frames come from a BT.601 video-range
// conversion, and the format says so, so consumers convert them back with the same matrix.
struct FormatMapping {
    uint32_t pixelFormat;
    spa_video_format spaFormat;
};
constexpr FormatMapping kFormats[] = {
    {video::kPixelFormatNV12, SPA_VIDEO_FORMAT_NV12},
    {video::kPixelFormat32BGRA, SPA_VIDEO_FORMAT_BGRA},
};

std::optional<spa_video_format> spaFormatFor(uint32_t pixelFormat) {
    for (const auto& m : kFormats) {
        if (m.pixelFormat == pixelFormat) {
            return m.spaFormat;
        }
    }
    return std::nullopt;
}

// The fixed frame rate of a format: the inverse of its shortest frame duration.
spa_fraction frameRateOf(const ExtensionStreamFormat& format) {
    const auto d = format.minFrameDuration();
    if (!d.isValid() || d.value <= 0) {
        return SPA_FRACTION(0, 1);
    }
    return SPA_FRACTION(uint32_t(d.timescale), uint32_t(d.value));
}

struct Layout {
    uint32_t stride;
    uint32_t frameBytes;
};

Layout layoutFor(spa_video_format format, uint32_t width, uint32_t height) {
    if (format == SPA_VIDEO_FORMAT_NV12) {
        return {width, width * height + width * ((height + 1) / 2)};
    }
    return {width * 4, width * 4 * height};
}

const spa_pod* buildEnumFormat(spa_pod_builder& b, const ExtensionStreamFormat& format,
                               spa_video_format spaFormat) {
    const auto& description = *format.formatDescription();
    spa_rectangle size =
        SPA_RECTANGLE(uint32_t(description.width()), uint32_t(description.height()));
    spa_fraction rate = frameRateOf(format);
    spa_pod_frame frame;
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(spaFormat), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    if (spaFormat == SPA_VIDEO_FORMAT_NV12) {
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_colorRange,
                            SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_colorMatrix,
                            SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601), 0);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

}  // namespace

PipeWireCameraNode::PipeWireCameraNode(pipewire::PipeWireThreadLoop& threadLoop,
                                       Description description, Events events)
    : _threadLoop(threadLoop),
      _description(std::move(description)),
      _events(std::move(events)),
      _buffers(_description.bufferPool) {
    _streamEvents.version = PW_VERSION_STREAM_EVENTS;
    _streamEvents.state_changed = &PipeWireCameraNode::onStateChanged;
    _streamEvents.param_changed = &PipeWireCameraNode::onParamChanged;
    _streamEvents.process = &PipeWireCameraNode::onProcess;
    _streamEvents.add_buffer = &PipeWireCameraNode::onAddBuffer;
    _streamEvents.remove_buffer = &PipeWireCameraNode::onRemoveBuffer;
}

PipeWireCameraNode::~PipeWireCameraNode() {
    _threadLoop.assertHeld();
    unpublish();
}

bool PipeWireCameraNode::publish(pw_core* core) {
    _threadLoop.assertHeld();
    unpublish();
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    for (const auto& [key, value] : _description.properties) {
        pw_properties_set(props, key.c_str(), value.c_str());
    }
    pw_properties_set(props, PW_KEY_NODE_NAME, _description.nodeName.c_str());
    _stream.reset(pw_stream_new(core, _description.nodeName.c_str(), props));
    if (!_stream) {
        return false;
    }
    pw_stream_add_listener(_stream.get(), _stream.listener(), &_streamEvents, this);
    if (!_silenceTimer) {
        _silenceTimer = std::make_unique<pipewire::PipeWireTimer>(_threadLoop.loop(), [this] {
            _threadLoop.assertHeld();
            takeBackAfterSilence();
        });
    }

    uint8_t storage[4096];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    std::vector<const spa_pod*> params;
    for (const auto& format : _description.formats) {
        if (!format || !format->formatDescription()) {
            continue;
        }
        if (auto spaFormat = spaFormatFor(format->formatDescription()->mediaSubType())) {
            params.push_back(buildEnumFormat(b, *format, *spaFormat));
        }
    }
    // PipeWire allocates the buffers (CameraNodeBuffers says why the node does not).
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_DRIVER);
    const int result = pw_stream_connect(_stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags,
                                         params.data(), uint32_t(params.size()));
    if (result < 0) {
        log::error(std::string("Orvane Camera: could not publish the camera node: ") +
                   spa_strerror(result));
        _stream.reset();
        return false;
    }
    return true;
}

void PipeWireCameraNode::unpublish() {
    _threadLoop.assertHeld();
    _stream.reset();
    _buffers.clear();
    _buffers.setLayout(std::nullopt);
    if (_silenceTimer) {
        _silenceTimer->disarm();
    }
    // The stream's own state change is not reported once it is destroyed: report the consumers'
    // end here, so the stream source gets its stop.
    if (_streaming) {
        _streaming = false;
        if (_events.consumersGone) {
            _events.consumersGone();
        }
    }
}

uint32_t PipeWireCameraNode::nodeId() const {
    _threadLoop.assertHeld();
    return _stream ? pw_stream_get_node_id(_stream.get()) : SPA_ID_INVALID;
}

void PipeWireCameraNode::onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                                        const char* error) {
    auto* self = static_cast<PipeWireCameraNode*>(data);
    self->_threadLoop.assertHeld();
    if (state == PW_STREAM_STATE_ERROR) {
        log::error(std::string("Orvane Camera: the camera node failed: ") +
                   (error ? error : "unknown error"));
    }
    self->streamingChanged(state == PW_STREAM_STATE_STREAMING);
}

void PipeWireCameraNode::streamingChanged(bool streaming) {
    if (streaming == _streaming) {
        return;
    }
    _streaming = streaming;
    if (streaming) {
        // Buffers the last consumers left queued come back only in a graph cycle, and until
        // they do the sender may have no picture to draw and so send nothing that starts one.
        _silenceTimer->arm(kSilenceBeforeTakingBack);
        if (_events.consumersStreaming) {
            _events.consumersStreaming();
        }
        return;
    }
    // Nobody is linked: a consumer that went away holding buffers holds none now.
    _buffers.releaseHoldsNobodyHas(/*noConsumer=*/true);
    if (_events.consumersGone) {
        _events.consumersGone();
    }
}

void PipeWireCameraNode::onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireCameraNode*>(data);
    self->_threadLoop.assertHeld();
    if (id == SPA_PARAM_Format) {
        self->formatChanged(param);
    }
}

// Nothing to do here: frames are queued from the sender's thread, which then triggers the cycle.
void PipeWireCameraNode::onProcess(void*) {}

void PipeWireCameraNode::onAddBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<PipeWireCameraNode*>(data);
    self->_threadLoop.assertHeld();
    self->bufferAdded(*buffer);
}

void PipeWireCameraNode::onRemoveBuffer(void* data, pw_buffer* buffer) {
    auto* self = static_cast<PipeWireCameraNode*>(data);
    self->_threadLoop.assertHeld();
    self->_buffers.remove(*buffer);
}

void PipeWireCameraNode::bufferAdded(pw_buffer& buffer) {
    _buffers.add(buffer);
    if (const char* reason = _buffers.copyReason(); reason && !_copyReported) {
        _copyReported = true;
        log::info(std::string("Orvane Camera: frames are copied into PipeWire's buffers: ") +
                  reason);
    }
}

void PipeWireCameraNode::formatChanged(const spa_pod* param) {
    // A null format means the node was suspended or the last link went; the next consumer
    // negotiates again.
    _buffers.setLayout(std::nullopt);
    if (!param) {
        return;
    }
    uint32_t mediaType = 0;
    uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
        return;
    }

    int64_t index = -1;
    uint32_t pixelFormat = 0;
    for (size_t i = 0; i < _description.formats.size(); ++i) {
        const auto& format = _description.formats[i];
        const auto& d = *format->formatDescription();
        const auto spaFormat = spaFormatFor(d.mediaSubType());
        if (spaFormat && *spaFormat == info.format && uint32_t(d.width()) == info.size.width &&
            uint32_t(d.height()) == info.size.height) {
            index = int64_t(i);
            pixelFormat = d.mediaSubType();
            break;
        }
    }
    if (index < 0) {
        return;
    }

    const auto layout = layoutFor(info.format, info.size.width, info.size.height);
    _buffers.setLayout(CameraNodeBuffers::FrameLayout{.width = info.size.width,
                                                      .height = info.size.height,
                                                      .pixelFormat = pixelFormat,
                                                      .stride = layout.stride,
                                                      .frameBytes = layout.frameBytes});

    // One block per buffer in memfd memory (so that it can be one of the pool's pictures), 2 to 8
    // buffers (consumers that ask for more get 8), each with a header for the
    // presentation time and the sequence number.
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    pipewire::BufferLayout buffers;
    buffers.preferredCount = 8;
    buffers.blocks = 1;
    buffers.size = int32_t(layout.frameBytes);
    buffers.stride = int32_t(layout.stride);
    buffers.plainMemory = false;
    // Each block starts on a page of its own (a picture's rows need only 64 bytes): PipeWire
    // otherwise puts a block right after its buffer's metadata, a few cache lines into a page,
    // and a frame copied or drawn into memory that starts there took ~100 us longer per frame
    // (bench_pipewire_host, BM_SendFrameToConsumer) than into memory that starts on a page.
    buffers.align = int32_t(sysconf(_SC_PAGESIZE));
    params[0] = pipewire::buildBuffersParam(b, buffers);
    params[1] = pipewire::buildHeaderMetaParam(b);
    pw_stream_update_params(_stream.get(), params, 2);

    if (_events.formatNegotiated) {
        _events.formatNegotiated(index);
    }
}

void PipeWireCameraNode::takeBackAfterSilence() {
    if (!_stream || !_streaming) {
        return;
    }
    reclaimBuffers();
    if (const size_t released = _buffers.releaseStaleHolds(kHeldThroughSilences)) {
        log::info("Orvane Camera: took back " + std::to_string(released) +
                  " buffer(s) a consumer kept marked as held while no frame could go out");
        reclaimBuffers();
    }
    if (_buffers.outstanding() > 0) {
        pw_stream_trigger_process(_stream.get());
        _silenceTimer->arm(kSilenceBeforeTakingBack);
    }
}

void PipeWireCameraNode::sendFrame(const video::SampleBuffer& sample, uint64_t hostTimeNs) {
    bool sent = false;
    {
        pipewire::PipeWireThreadLoop::Lock lock(_threadLoop);
        if (_stream && _streaming && _buffers.layout() && matchesFormat(sample)) {
            reclaimBuffers();
            const video::PixelBufferRef& picture = sample.imageBuffer();
            if (pw_buffer* buffer = _buffers.bufferFor(*picture)) {
                sent = _buffers.sharing() || copyInto(*buffer->buffer, *picture);
                if (sent) {
                    stamp(*buffer->buffer, hostTimeNs);
                    _buffers.queued(*buffer, picture);
                    pw_stream_queue_buffer(_stream.get(), buffer);
                    pw_stream_trigger_process(_stream.get());
                    _silenceTimer->arm(kSilenceBeforeTakingBack);
                }
            }
        }
    }
    (sent ? _framesSent : _framesDropped).fetch_add(1, std::memory_order_relaxed);
}

void PipeWireCameraNode::reclaimBuffers() {
    _buffers.releaseHoldsNobodyHas(/*noConsumer=*/false);
    // A dequeue that meets a buffer a consumer holds puts it back at the end of the free list
    // and fails: one attempt per buffer and one more takes back every free buffer past it.
    for (size_t attempt = 0; attempt <= _buffers.size(); ++attempt) {
        errno = 0;
        pw_buffer* buffer = pw_stream_dequeue_buffer(_stream.get());
        if (!buffer) {
            if (errno != EBUSY) {
                break;
            }
            continue;
        }
        _buffers.returned(*buffer);
    }
}

bool PipeWireCameraNode::matchesFormat(const video::SampleBuffer& sample) const {
    const auto& picture = sample.imageBuffer();
    const auto& layout = *_buffers.layout();
    return picture && picture->pixelFormat() == layout.pixelFormat &&
           picture->width() == layout.width && picture->height() == layout.height;
}

bool PipeWireCameraNode::copyInto(spa_buffer& buffer, video::PixelBuffer& picture) const {
    const auto& format = *_buffers.layout();
    if (buffer.n_datas < 1) {
        return false;
    }
    spa_data& data = buffer.datas[0];
    if (!data.data || data.maxsize < format.frameBytes) {
        return false;
    }
    auto* out = static_cast<uint8_t*>(data.data);
    const video::PixelBufferLock lock(picture, video::PixelBuffer::LockFlags::ReadOnly);
    for (size_t plane = 0; plane < picture.planeCount(); ++plane) {
        const uint8_t* in = std::as_const(picture).baseAddressOfPlane(plane);
        const size_t inStride = picture.bytesPerRowOfPlane(plane);
        const size_t rows = picture.heightOfPlane(plane);
        const size_t rowBytes = std::min<size_t>(inStride, format.stride);
        for (size_t row = 0; row < rows; ++row) {
            std::memcpy(out + row * format.stride, in + row * inStride, rowBytes);
        }
        out += rows * format.stride;
    }
    return true;
}

void PipeWireCameraNode::stamp(spa_buffer& buffer, uint64_t hostTimeNs) {
    const auto& format = *_buffers.layout();
    spa_chunk& chunk = *buffer.datas[0].chunk;
    chunk.offset = 0;
    chunk.size = format.frameBytes;
    chunk.stride = int32_t(format.stride);
    chunk.flags = SPA_CHUNK_FLAG_NONE;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->flags = 0;
        header->offset = 0;
        header->pts = int64_t(hostTimeNs);
        header->dts_offset = 0;
        header->seq = _sequence;
    }
    ++_sequence;
}

}  // namespace orvane::service
