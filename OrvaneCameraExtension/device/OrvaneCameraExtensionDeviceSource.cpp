#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionStreamSource.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"

namespace orvane {

namespace {

constexpr const char* kDeviceID = "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F";
constexpr const char* kStreamID = "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B";
constexpr const char* kStreamName = "Orvane Camera Stream";
constexpr size_t kAllocationThreshold = 5;
constexpr video::MediaTime kFrameDuration = video::MediaTime::make(1, kFramesPerSecond);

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
    : _timerQueue(std::make_unique<dispatch::SerialQueue>("com.orvanelabs.translate.cameraTimer",
                                                          dispatch::SerialQueue::Priority::High)),
      _captions(CaptionStore::create(captionUpdates,
                                     [font = _renderer.smallFont()](std::string text) {
                                         return FrameRenderer::layOutCaption(std::move(text), font,
                                                                             kCameraWidth);
                                     })),
      _captureQueue(std::make_unique<dispatch::SerialQueue>(
          "com.orvanelabs.translate.cameraCapture", dispatch::SerialQueue::Priority::High)) {
    const util::Uuid deviceID = uuidOrDie(kDeviceID);
    device = service::ExtensionDevice::create(localizedName, deviceID, std::nullopt, this);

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

    auto streamFormat = std::make_shared<const service::ExtensionStreamFormat>(
        _videoDescription, kFrameDuration, kFrameDuration, std::nullopt);

    const util::Uuid streamID = uuidOrDie(kStreamID);
    _streamSource = std::make_shared<OrvaneCameraExtensionStreamSource>(kStreamName, streamID,
                                                                        streamFormat, device);
    _streamSource->stream->setBufferPool(_bufferPool);
    if (auto added = device->addStream(_streamSource->stream); !added) {
        log::fatal("Failed to add stream: " + added.error().localizedDescription);
    }

    // Paid here, once, so that the first frame of a stream is not late.
    _timerQueue->sync([this] { _renderer.warmUp(); });
}

OrvaneCameraExtensionDeviceSource::~OrvaneCameraExtensionDeviceSource() {
    if (_timer) {
        _timer->cancel();
    }
}

service::PropertySet OrvaneCameraExtensionDeviceSource::availableProperties() const {
    return {service::PropertyKey::DeviceTransportType, service::PropertyKey::DeviceModel};
}

service::DeviceProperties OrvaneCameraExtensionDeviceSource::deviceProperties(
    const service::PropertySet& properties) const {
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

}  // namespace orvane
