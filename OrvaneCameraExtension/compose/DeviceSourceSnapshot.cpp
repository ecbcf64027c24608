// One frame on demand, for looking at what the camera shows without a video app.

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/video/MediaTime.h"

namespace orvane {

void OrvaneCameraExtensionDeviceSource::renderSnapshot(video::PixelBuffer& into,
                                                       video::PixelBufferRef cameraFrame) {
    if (cameraFrame) {
        storeLatestFrame(std::move(cameraFrame), _clock());
    }
    _timerQueue->sync([this, &into] { render(into); });
}

}  // namespace orvane
