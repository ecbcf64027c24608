/*
 * Builds the virtual camera once, then feeds it one frame per clock tick. The constructor makes
 * the device, the video format, a buffer pool matching that format, the webcam feed that draws in
 * the pool's buffers, and the stream it adds to the device. While streaming, frameTick() composes
 * a buffer from the captions and the webcam picture, stamps it with host time and hands it to the
 * stream. Snapshots go through the same composer, on the clock's queue as well.
 */
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/clock/HostTimeConversion.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionStreamSource.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"

namespace orvane {

namespace {

// Fixed text, so device and stream carry the same IDs on each run. Both must parse as UUIDs, or
// uuidOrDie() logs a fatal error during construction.
constexpr const char* kDeviceID = "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F";
constexpr const char* kStreamID = "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B";
constexpr const char* kStreamName = "Orvane Camera Stream";
constexpr size_t kAllocationThreshold = 5;
constexpr video::MediaTime kFrameDuration = video::MediaTime::make(1, kFramesPerSecond);

// Stops the build if the transport type that deviceProperties() reports changes its value.
static_assert(service::kVirtualTransportType == 1986622068u);

util::Uuid uuidOrDie(const char* text) {
    auto uuid = util::Uuid::fromString(text);
    if (!uuid) {
        log::fatal(std::string("Invalid UUID text: ") + text);
    }
    return *uuid;
}

}  // namespace

OrvaneCameraExtensionDeviceSource::OrvaneCameraExtensionDeviceSource(
    const std::string& localizedName, CaptionUpdates captionUpdates)
    : _captions(CaptionStore::create(
          captionUpdates, [font = _composer.renderer().smallFont()](std::string text) {
              return FrameRenderer::layOutCaption(std::move(text), font, kCameraWidth);
          })) {
    const util::Uuid deviceID = uuidOrDie(kDeviceID);
    device = service::ExtensionDevice::create(localizedName, deviceID, std::nullopt, this);

    // Made before the pool, which takes its pixel format from here; frameTick() later describes
    // the pool's buffers with this same object, so the two have to agree.
    _videoDescription =
        video::VideoFormatDescription::create(video::kPixelFormatNV12, kCameraWidth, kCameraHeight);
    if (!_videoDescription) {
        log::fatal("Failed to create the output format description");
    }

    const video::PixelBufferAttributes pixelBufferAttributes{
        .width = kCameraWidth,
        .height = kCameraHeight,
        .pixelFormat = _videoDescription->mediaSubType(),
        .sharedMemory = true,
    };
    _bufferPool = video::PixelBufferPool::create(pixelBufferAttributes);
    _bufferAuxAttributes =
        video::PixelBufferPoolAuxAttributes{.allocationThreshold = kAllocationThreshold};
    _webcam = std::make_shared<WebcamFeed>(_bufferPool, *_bufferAuxAttributes);

    auto streamFormat = std::make_shared<const service::ExtensionStreamFormat>(
        _videoDescription, kFrameDuration, kFrameDuration, std::nullopt);

    const util::Uuid streamID = uuidOrDie(kStreamID);
    // Needs the device made above: the stream's start and stop calls find their way back to this
    // object through device->source().
    _streamSource = std::make_shared<OrvaneCameraExtensionStreamSource>(kStreamName, streamID,
                                                                        streamFormat, device);
    _streamSource->stream->setBufferPool(_bufferPool);
    if (auto added = device->addStream(_streamSource->stream); !added) {
        log::fatal("Failed to add stream: " + added.error().localizedDescription);
    }

    // Paid here, once, so that the first frame of a stream is not late.
    _clock.queue().sync([this] { _composer.renderer().warmUp(); });
}

OrvaneCameraExtensionDeviceSource::~OrvaneCameraExtensionDeviceSource() = default;

service::PropertySet OrvaneCameraExtensionDeviceSource::availableProperties() const {
    return {service::PropertyKey::DeviceTransportType, service::PropertyKey::DeviceModel};
}

service::DeviceProperties OrvaneCameraExtensionDeviceSource::deviceProperties(
    const service::PropertySet& properties) const {
    // Starts empty and gains just the requested keys, so a query for neither gets an empty result.
    service::DeviceProperties result{service::PropertyDictionary{}};
    if (properties.contains(service::PropertyKey::DeviceTransportType)) {
        result.setTransportType(service::kVirtualTransportType);
    }
    if (properties.contains(service::PropertyKey::DeviceModel)) {
        result.setModel("Orvane Camera");
    }
    return result;
}

bool OrvaneCameraExtensionDeviceSource::setDeviceProperties(const service::DeviceProperties&) {
    return true;
}

// Without a pool nothing starts, which lets frameTick() dereference _bufferPool unchecked. The
// tick holds this object weakly, so a running clock does not keep it alive; that requires a
// shared_ptr owner, otherwise lock() yields null and ticks do nothing.
void OrvaneCameraExtensionDeviceSource::startStreaming() {
    if (!_bufferPool) {
        return;
    }
    _webcam->start();
    std::weak_ptr<OrvaneCameraExtensionDeviceSource> weakSelf = weak_from_this();
    _clock.start([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->frameTick();
        }
    });
}

void OrvaneCameraExtensionDeviceSource::stopStreaming() {
    // The clock counts its starts, so the webcam keeps running until stop() returns true.
    if (_clock.stop()) {
        _webcam->stop();
    }
}

// A failure at any step drops this frame alone: nothing is sent, and the next tick begins afresh.
void OrvaneCameraExtensionDeviceSource::frameTick() {
    const video::PixelBufferRef buffer = _composer.renderFrame(
        *_bufferPool, _bufferAuxAttributes.value_or(video::PixelBufferPoolAuxAttributes{}),
        *_captions, *_webcam);
    if (!buffer) {
        return;
    }

    // One clock reading serves both the sample's timestamp and the host time sent with it, so they
    // describe the same instant. Duration and decode time are left invalid.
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

void OrvaneCameraExtensionDeviceSource::renderSnapshot(video::PixelBuffer& into,
                                                       video::PixelBufferRef cameraFrame) {
    // Stored before the render is queued, so that the snapshot can show it. A null frame leaves
    // the webcam feed's latest picture in place.
    if (cameraFrame) {
        _webcam->storeArrivedPicture(std::move(cameraFrame));
    }
    _clock.queue().sync([this, &into] { _composer.render(into, *_captions, *_webcam); });
}

void OrvaneCameraExtensionDeviceSource::setPreferredCameraName(std::string name) {
    _webcam->setPreferredCameraName(std::move(name));
}

std::vector<capture::CaptureDeviceRef> OrvaneCameraExtensionDeviceSource::camerasInChoiceOrder(
    const std::string& preferredName) {
    return WebcamFeed::camerasInChoiceOrder(preferredName);
}

bool OrvaneCameraExtensionDeviceSource::namesCamera(const capture::CaptureDevice& camera,
                                                    const std::string& name) {
    return WebcamFeed::namesCamera(camera, name);
}

}  // namespace orvane
