// Webcam capture: the capture session and the latest-frame store.

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/log/SystemLog.h"
#include "platform/video/MediaTime.h"

namespace orvane {

void OrvaneCameraExtensionDeviceSource::startCaptureIfNeeded() {
    if (_captureSession) {
        return;
    }
    // Camera discovery lands with the capture layer; until then there is no real camera.
    log::info("Orvane Camera: no real camera found; rendering caption-only");
}

void OrvaneCameraExtensionDeviceSource::stopCapture() {
    _captureSession.reset();
    std::lock_guard guard(_frameLock);
    _latestFrame.reset();
}

void OrvaneCameraExtensionDeviceSource::captureOutput(capture::CaptureOutput&,
                                                      const video::SampleBufferRef& sampleBuffer,
                                                      capture::CaptureConnection&) {
    if (!sampleBuffer || !sampleBuffer->imageBuffer()) {
        return;
    }
    std::lock_guard guard(_frameLock);
    _latestFrame = sampleBuffer->imageBuffer();
    _latestFrameAt = video::currentMediaTime();
}

}  // namespace orvane
