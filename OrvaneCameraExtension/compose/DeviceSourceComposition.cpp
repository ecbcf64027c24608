// The device source's side of frame composition: each frame's caption state and camera picture,
// taken in that order, handed to its renderer, which owns what drawing keeps between frames; the
// read side of the latest-frame store.

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"

namespace orvane {

namespace {
constexpr double kCameraFreshnessLimitSeconds = 0.5;
}  // namespace

void OrvaneCameraExtensionDeviceSource::render(video::PixelBuffer& into) {
    // The caption store's lock is taken and released here, before _frameLock is ever touched.
    const CaptionSnapshot snapshot = _captions->snapshot();
    uint64_t cameraSerial = 0;
    const video::PixelBufferRef camera = currentWebcamFrame(cameraSerial);
    _renderer.render(into, snapshot, camera, cameraSerial);
}

video::PixelBufferRef OrvaneCameraExtensionDeviceSource::renderFrame() {
    // In the same order as render(): the caption store's lock before _frameLock.
    const CaptionSnapshot snapshot = _captions->snapshot();
    uint64_t cameraSerial = 0;
    const video::PixelBufferRef camera = currentWebcamFrame(cameraSerial);
    return _renderer.renderFrame(
        *_bufferPool, _bufferAuxAttributes.value_or(video::PixelBufferPoolAuxAttributes{}),
        snapshot, camera, cameraSerial);
}

video::PixelBufferRef OrvaneCameraExtensionDeviceSource::currentWebcamFrame() {
    uint64_t serial = 0;
    return currentWebcamFrame(serial);
}

video::PixelBufferRef OrvaneCameraExtensionDeviceSource::currentWebcamFrame(uint64_t& serial) {
    util::MutexLocker guard(_frameLock);
    if (!_latestFrame || _clock() - _latestFrameAt >= kCameraFreshnessLimitSeconds) {
        return nullptr;
    }
    serial = _latestFrameSerial;
    return _latestFrame;
}

}  // namespace orvane
