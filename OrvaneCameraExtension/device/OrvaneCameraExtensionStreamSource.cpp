/*
 * Answers the host's questions about the single stream and passes its start and stop on to the
 * device source. The constructor creates the stream object with this source attached; the device
 * source then adds it to the device. Control returns by way of the device, whose source
 * deviceSourceOrDie() casts to the concrete type.
 */
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionStreamSource.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/log/SystemLog.h"

namespace orvane {

OrvaneCameraExtensionStreamSource::OrvaneCameraExtensionStreamSource(
    const std::string& localizedName, const util::Uuid& streamID,
    service::ExtensionStreamFormatRef streamFormat,
    std::shared_ptr<service::ExtensionDevice> device_)
    : device(std::move(device_)), _streamFormat(std::move(streamFormat)) {
    stream =
        service::ExtensionStream::create(localizedName, streamID, service::StreamDirection::Source,
                                         service::StreamClockType::HostTime, this);
}

std::vector<service::ExtensionStreamFormatRef> OrvaneCameraExtensionStreamSource::formats() const {
    return {_streamFormat};
}

service::PropertySet OrvaneCameraExtensionStreamSource::availableProperties() const {
    return {service::PropertyKey::StreamActiveFormatIndex,
            service::PropertyKey::StreamFrameDuration};
}

service::StreamProperties OrvaneCameraExtensionStreamSource::streamProperties(
    const service::PropertySet& properties) const {
    service::StreamProperties result{service::PropertyDictionary{}};
    if (properties.contains(service::PropertyKey::StreamActiveFormatIndex)) {
        // formats() returns one entry, so 0 is the only index there is to report.
        result.setActiveFormatIndex(0);
    }
    if (properties.contains(service::PropertyKey::StreamFrameDuration)) {
        // 1/30 s, about 33.3 ms, equal to the duration the device source puts in the stream
        // format.
        result.setFrameDuration(video::MediaTime::make(1, kFramesPerSecond));
    }
    return result;
}

bool OrvaneCameraExtensionStreamSource::setStreamProperties(
    const service::StreamProperties& properties) {
    // Only the format index is read from the request; other properties in it have no effect, and
    // the answer is still true.
    if (auto index = properties.activeFormatIndex()) {
        setActiveFormatIndex(*index);
    }
    return true;
}

void OrvaneCameraExtensionStreamSource::setActiveFormatIndex(int64_t value) {
    activeFormatIndex = value;
    if (activeFormatIndex >= 1) {
        log::error("Invalid active format index");
    }
}

bool OrvaneCameraExtensionStreamSource::authorizedToStartStream(const service::ExtensionClient&) {
    return true;
}

OrvaneCameraExtensionDeviceSource& OrvaneCameraExtensionStreamSource::deviceSourceOrDie() const {
    // A null device and a source of another type both give a null pointer here, so one check
    // covers the two cases.
    auto* source =
        dynamic_cast<OrvaneCameraExtensionDeviceSource*>(device ? device->source() : nullptr);
    if (!source) {
        log::fatal("Unexpected device source type");
    }
    return *source;
}

bool OrvaneCameraExtensionStreamSource::startStream() {
    // startStreaming() reports no result, so the host is told true even when the device source had
    // no buffer pool and started nothing.
    deviceSourceOrDie().startStreaming();
    return true;
}

bool OrvaneCameraExtensionStreamSource::stopStream() {
    deviceSourceOrDie().stopStreaming();
    return true;
}

}  // namespace orvane
