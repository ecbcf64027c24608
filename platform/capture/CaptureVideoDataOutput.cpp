/*
 * Takes camera frames on one thread and hands converted samples to a delegate on another.
 * deliverFrame() converts uncompressed frames at once and queues the result for
 * deliverConverted(); Motion-JPEG frames are copied and queued for convertAndDeliver(), which
 * decodes and then delivers. The count of waiting frames goes up before a block is queued and down
 * when it runs, which bounds the queue. Each of the two threads has its own converter, so their
 * conversions do not share scratch memory.
 */
#include "platform/capture/CaptureVideoDataOutput.h"

#include <cstring>

namespace orvane::capture {

// A compressed picture copied out of PipeWire's buffer, waiting for the delegate queue, where it
// is decoded: decoding takes too long to hold PipeWire's thread for it. Its memory is kept
// for the next picture, so steady capture does not allocate.
struct CaptureVideoDataOutput::Staged {
    RawFrame frame;
    std::vector<uint8_t> bytes;
    uint64_t arrivalNs = 0;
};

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::create() {
    return std::shared_ptr<CaptureVideoDataOutput>(new CaptureVideoDataOutput());
}

// BGRA passes a fill of 0x0 to the converters, which turns the fill off even when the settings
// carry a size. Both converters get the same fill, and the settings are stored only once both have
// accepted it.
bool CaptureVideoDataOutput::setVideoSettings(const VideoSettings& settings) {
    uint32_t fillWidth = 0;
    uint32_t fillHeight = 0;
    if (settings.pixelFormatType == video::kPixelFormatNV12) {
        if (settings.width == 0 || settings.height == 0) {
            return false;
        }
        fillWidth = settings.width;
        fillHeight = settings.height;
    } else if (settings.pixelFormatType != video::kPixelFormat32BGRA) {
        return false;
    }
    if (!_directConverter.setYuvFill(fillWidth, fillHeight) ||
        !_converter.setYuvFill(fillWidth, fillHeight)) {
        return false;
    }
    _settings = settings;
    return true;
}

void CaptureVideoDataOutput::setPicturePool(std::shared_ptr<video::PixelBufferPool> pool,
                                            video::PixelBufferPoolAuxAttributes request) {
    _directConverter.setPicturePool(pool, request);
    _converter.setPicturePool(std::move(pool), request);
}

void CaptureVideoDataOutput::setSampleBufferDelegate(
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
    dispatch::SerialQueue* queue) {
    util::MutexLocker guard(_mutex);
    _delegate = std::move(delegate);
    _queue = queue;
}

void CaptureVideoDataOutput::setRunning(bool running) {
    _running = running;
}

void CaptureVideoDataOutput::deliverFrame(const RawFrame& frame, uint64_t arrivalNs) {
    // With late frames discarded, one waiting frame is enough to turn the next away; otherwise
    // three may wait and a fourth is dropped.
    const int limit = _discardLateFrames ? 1 : kMaxQueuedFrames;
    if (!_running || _waiting.load() >= limit) {
        ++_framesDropped;
        return;
    }
    std::shared_ptr<Staged> staged;
    dispatch::SerialQueue* queue = nullptr;
    const bool direct = frame.format != RawPixelFormat::MJPG;
    {
        util::MutexLocker guard(_mutex);
        queue = _queue;
        if (!direct && !_freeStaging.empty()) {
            staged = std::move(_freeStaging.back());
            _freeStaging.pop_back();
        }
    }
    if (!queue) {
        ++_framesDropped;
        return;
    }
    // A weak reference lets the output be destroyed while blocks are still queued; such a block
    // then does nothing.
    std::weak_ptr<CaptureVideoDataOutput> weakSelf = weak_from_this();
    if (direct) {
        // Raw pictures convert in a fraction of a frame's time: straight out of the camera's
        // buffer, before it goes back, with no copy in between.
        video::PixelBufferRef buffer = _directConverter.convert(frame);
        if (!buffer) {
            ++_framesDropped;
            return;
        }
        // Counted before the block is queued: counted after, the block could run first and take
        // the count below zero.
        ++_waiting;
        queue->async([weakSelf, buffer = std::move(buffer), arrivalNs]() mutable {
            if (auto self = weakSelf.lock()) {
                // Lowered before the delegate is called, so a slow delegate does not stop the next
                // frame from waiting.
                --self->_waiting;
                self->deliverConverted(std::move(buffer), arrivalNs);
            }
        });
        return;
    }

    if (!staged) {
        staged = std::make_shared<Staged>();
    }

    // Copy the planes back to back; the copy keeps each plane's stride.
    size_t total = 0;
    for (size_t i = 0; i < frame.planeCount; ++i) {
        total += frame.planes[i].size;
    }
    // Grows only: a smaller picture leaves the tail unused, and the plane sizes tell how much is
    // valid.
    if (staged->bytes.size() < total) {
        staged->bytes.resize(total);
    }
    staged->frame = frame;
    size_t offset = 0;
    for (size_t i = 0; i < frame.planeCount; ++i) {
        const auto& plane = frame.planes[i];
        if (plane.size != 0) {
            std::memcpy(staged->bytes.data() + offset, plane.data, plane.size);
        }
        // Pointed at the copy, since the camera's buffer may be refilled by the time the block
        // runs. With planes of 100 and 50 bytes, the second starts at offset 100.
        staged->frame.planes[i].data = staged->bytes.data() + offset;
        offset += plane.size;
    }
    staged->arrivalNs = arrivalNs;

    ++_waiting;
    queue->async([weakSelf, staged] {
        if (auto self = weakSelf.lock()) {
            self->convertAndDeliver(staged);
        }
    });
}

void CaptureVideoDataOutput::convertAndDeliver(const std::shared_ptr<Staged>& staged) {
    bool wanted = false;
    {
        util::MutexLocker guard(_mutex);
        wanted = !_delegate.expired();
    }
    video::PixelBufferRef buffer;
    // Decoding is skipped when nobody would receive the picture; the empty buffer still goes on to
    // deliverConverted(), which counts the drop.
    if (_running && wanted) {
        buffer = _converter.convert(staged->frame);
    }
    // The staging buffer goes back for the next picture; nothing of it is read after this.
    const uint64_t arrivalNs = staged->arrivalNs;
    {
        util::MutexLocker guard(_mutex);
        _freeStaging.push_back(staged);
    }
    --_waiting;
    deliverConverted(std::move(buffer), arrivalNs);
}

void CaptureVideoDataOutput::deliverConverted(video::PixelBufferRef buffer, uint64_t arrivalNs) {
    std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate;
    {
        util::MutexLocker guard(_mutex);
        // The strong reference keeps the delegate alive through the call below, which is made with
        // the mutex released.
        delegate = _delegate.lock();
    }
    if (!buffer || !_running || !delegate) {
        ++_framesDropped;
        return;
    }
    // Reused while size and pixel format stay the same, and rebuilt when either changes.
    if (!_formatDescription || _formatDescription->width() != int32_t(buffer->width()) ||
        _formatDescription->height() != int32_t(buffer->height()) ||
        _formatDescription->mediaSubType() != buffer->pixelFormat()) {
        _formatDescription = video::VideoFormatDescription::create(
            buffer->pixelFormat(), int32_t(buffer->width()), int32_t(buffer->height()));
    }
    const video::SampleTimingInfo timing{
        .duration = video::MediaTime::invalid(),
        .presentationTimeStamp =
            video::MediaTime::make(int64_t(arrivalNs), video::HostClock::kTimescale),
        .decodeTimeStamp = video::MediaTime::invalid(),
    };
    auto sample = video::SampleBuffer::createForImageBuffer(
        std::move(buffer), video::SampleData::Ready, _formatDescription, timing);
    if (!sample) {
        ++_framesDropped;
        return;
    }
    ++_framesDelivered;
    delegate->captureOutput(*this, sample, _connection);
}

}  // namespace orvane::capture
