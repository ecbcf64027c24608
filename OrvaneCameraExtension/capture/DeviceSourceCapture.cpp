// Webcam capture: the capture session and the latest-frame store.

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/capture/CaptureDeviceInput.h"
#include "platform/capture/CaptureVideoDataOutput.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"

namespace orvane {

// Must run on the capture queue: preferredCamera() reads the name that setPreferredCameraName()
// writes there. _captureSession is set only in the last step, so each early return leaves it empty
// and a later call tries again; once it is set, further calls do nothing until stopCapture()
// clears it.
void OrvaneCameraExtensionDeviceSource::startCaptureIfNeeded() {
    if (_captureSession) {
        return;
    }

    // The answer to an access request never starts capture by itself; the next stream start
    // tries again.
    if (capture::CaptureDevice::authorizationStatusForMediaType(capture::MediaType::Video) ==
        capture::AuthorizationStatus::NotDetermined) {
        capture::CaptureDevice::requestAccessForMediaType(capture::MediaType::Video, [](bool) {});
    }

    auto camera = preferredCamera();
    if (!camera) {
        log::info("Orvane Camera: no real camera found; rendering caption-only");
        return;
    }

    auto session = capture::CaptureSession::create();
    session->beginConfiguration();
    if (session->canSetSessionPreset(capture::CaptureSessionPreset::Hd1280x720)) {
        session->setSessionPreset(capture::CaptureSessionPreset::Hd1280x720);
    }

    capture::CaptureError error;
    auto input = capture::CaptureDeviceInput::create(camera, error);
    if (!input) {
        log::error("Orvane Camera: camera input failed: " + error.localizedDescription);
        // Closes the configuration opened above before the local session is given up.
        session->commitConfiguration();
        return;
    }
    log::info("Orvane Camera: using the camera \"" + camera->localizedName() + "\"");
    if (session->canAddInput(input)) {
        session->addInput(input);
    }

    auto output = capture::CaptureVideoDataOutput::create();
    output->setVideoSettings({.pixelFormatType = video::kPixelFormat32BGRA});
    // Only the newest picture is kept, so working through a backlog of late ones would gain
    // nothing.
    output->setAlwaysDiscardsLateVideoFrames(true);
    // The delegate is passed as a weak pointer, so the session this object owns holds no owning
    // reference back to it.
    output->setSampleBufferDelegate(
        std::weak_ptr<capture::CaptureVideoDataOutputSampleBufferDelegate>(weak_from_this()),
        _captureQueue.get());
    if (session->canAddOutput(output)) {
        session->addOutput(output);
    }

    session->commitConfiguration();
    // Blocks this queue until the camera streams, fails or times out; frames wait meanwhile.
    session->startRunning();
    _captureSession = std::move(session);
}

// Works without a session too. The lock covers only the frame, not stopRunning(). The serial is
// not reset, so it keeps counting across a stop and restart.
void OrvaneCameraExtensionDeviceSource::stopCapture() {
    if (_captureSession) {
        _captureSession->stopRunning();
    }
    _captureSession.reset();
    MutexLocker guard(_frameLock);
    _latestFrame.reset();
}

void OrvaneCameraExtensionDeviceSource::captureOutput(capture::CaptureOutput&,
                                                      const video::SampleBufferRef& sampleBuffer,
                                                      capture::CaptureConnection&) {
    // A sample without a picture leaves the previous frame, its time and its serial as they were.
    if (!sampleBuffer || !sampleBuffer->imageBuffer()) {
        return;
    }
    storeLatestFrame(sampleBuffer->imageBuffer(), video::currentMediaTime());
}

// Picture, arrival time and serial change under one lock, so a reader holding it never pairs a new
// picture with an old time. The serial rises by one per stored frame, which tells a new picture
// from one already seen.
void OrvaneCameraExtensionDeviceSource::storeLatestFrame(video::PixelBufferRef frame,
                                                         double arrivedAt) {
    MutexLocker guard(_frameLock);
    _latestFrame = std::move(frame);
    _latestFrameAt = arrivedAt;
    ++_latestFrameSerial;
}

}  // namespace orvane
