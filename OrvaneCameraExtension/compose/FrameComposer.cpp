#include "OrvaneCameraExtension/compose/FrameComposer.h"

#include <cstdint>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/capture/WebcamFeed.h"

namespace orvane {

void FrameComposer::render(video::PixelBuffer& into, const CaptionStore& captions,
                           WebcamFeed& webcam) {
    // The caption store's lock is taken and released here, before the webcam feed's is touched.
    const CaptionSnapshot snapshot = captions.snapshot();
    uint64_t cameraSerial = 0;
    const video::PixelBufferRef camera = webcam.latestPicture(cameraSerial);
    _renderer.render(into, snapshot, camera, cameraSerial);
}

video::PixelBufferRef FrameComposer::renderFrame(
    video::PixelBufferPool& pool, const video::PixelBufferPoolAuxAttributes& attributes,
    const CaptionStore& captions, WebcamFeed& webcam) {
    // In the same order as render(): the caption store's lock before the webcam feed's.
    const CaptionSnapshot snapshot = captions.snapshot();
    uint64_t cameraSerial = 0;
    const video::PixelBufferRef camera = webcam.latestPicture(cameraSerial);
    return _renderer.renderFrame(pool, attributes, snapshot, camera, cameraSerial);
}

}  // namespace orvane
