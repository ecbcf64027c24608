// The frame clock: counting stream starts and stops, the 30 Hz timer, and handing each frame to
// the stream with its host-clock time.

#include <limits>

#include "OrvaneCameraExtension/clock/HostTimeConversion.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionStreamSource.h"

namespace orvane {

namespace {
constexpr double kFrameIntervalSeconds = 1.0 / kFramesPerSecond;
static_assert(kFrameIntervalSeconds == 0.03333333333333333);
}  // namespace

void OrvaneCameraExtensionDeviceSource::startStreaming() {
    if (!_bufferPool) {
        return;
    }
    // Every accepted start restarts the timer. At the counter's maximum a further start keeps the
    // count there (it must never wrap to 0, which would make the next stop end streaming early).
    if (_streamingCounter < std::numeric_limits<uint32_t>::max()) {
        ++_streamingCounter;
    }

    std::weak_ptr<OrvaneCameraExtensionDeviceSource> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->startCaptureIfNeeded();
        }
    });

    // Replacing the timer releases the previous one, which ends it.
    _timer = dispatch::TimerSource::make(*_timerQueue);
    _timer->schedule(video::HostClock::nowNs(), kFrameIntervalSeconds);
    _timer->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->frameTick();
        }
    });
    _timer->resume();
}

void OrvaneCameraExtensionDeviceSource::stopStreaming() {
    if (_streamingCounter >= 2) {
        --_streamingCounter;
        return;
    }
    _streamingCounter = 0;
    if (_timer) {
        _timer->cancel();
    }
    _timer.reset();

    std::weak_ptr<OrvaneCameraExtensionDeviceSource> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->stopCapture();
        }
    });
}

void OrvaneCameraExtensionDeviceSource::frameTick() {
    const video::PixelBufferRef buffer = renderFrame();
    if (!buffer) {
        return;
    }

    video::SampleTimingInfo timing{
        .duration = video::MediaTime::invalid(),
        .presentationTimeStamp = video::HostClock::now(),
        .decodeTimeStamp = video::MediaTime::invalid(),
    };
    auto sample = video::SampleBuffer::createForImageBuffer(buffer, video::SampleData::Ready,
                                                            _videoDescription, timing);
    if (!sample) {
        return;
    }
    const auto hostTimeNs = hostTimeNanoseconds(timing.presentationTimeStamp.seconds());
    if (!hostTimeNs) {
        return;
    }
    _streamSource->stream->sendSampleBuffer(sample, service::StreamDiscontinuityFlags::None,
                                            *hostTimeNs);
}

}  // namespace orvane
