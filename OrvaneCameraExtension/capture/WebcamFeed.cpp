#include "OrvaneCameraExtension/capture/WebcamFeed.h"

#include <algorithm>
#include <string_view>

#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/capture/CaptureDeviceInput.h"
#include "platform/capture/CaptureVideoDataOutput.h"
#include "platform/log/SystemLog.h"
#include "platform/util/PrintableText.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"

namespace orvane {

namespace {
constexpr size_t kFrameBuffersKeptForTheClock = 2;
// How often a stream looks whether its watch on cameras still has a daemon: a restarted PipeWire
// is noticed this long after it answers at the latest.
constexpr double kCameraWatchCheckSeconds = 0.25;
// A picture older than this is not shown: the camera has stopped or stalled.
constexpr double kCameraFreshnessLimitSeconds = 0.5;
}  // namespace

WebcamFeed::WebcamFeed(std::shared_ptr<video::PixelBufferPool> picturePool,
                       video::PixelBufferPoolAuxAttributes poolAttributes)
    : _picturePool(std::move(picturePool)),
      _poolAttributes(poolAttributes),
      _captureQueue(std::make_unique<dispatch::SerialQueue>(
          "com.orvanelabs.translate.cameraCapture", dispatch::SerialQueue::Priority::High)) {}

void WebcamFeed::start() {
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->startCaptureIfNeeded();
        }
    });
}

void WebcamFeed::stop() {
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->stopCapture();
        }
    });
}

void WebcamFeed::startCaptureIfNeeded() {
    // Watch first: a camera that appears while this start looks for one is not missed.
    watchForCameras();
    if (!_cameraWatchCheck) {
        std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
        _cameraWatchCheck = dispatch::TimerSource::make(*_captureQueue);
        _cameraWatchCheck->schedule(video::HostClock::nowNs(), kCameraWatchCheckSeconds);
        _cameraWatchCheck->setEventHandler([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->checkCameraWatch();
            }
        });
        _cameraWatchCheck->resume();
    }
    if (_captureSession) {
        return;
    }

    // The answer to an access request never starts capture by itself; the next stream start
    // tries again.
    if (capture::CaptureDevice::cameraAccessForMediaType(capture::MediaType::Video) ==
        capture::CameraAccess::NotAsked) {
        capture::CaptureDevice::requestAccessForMediaType(capture::MediaType::Video, [](bool) {});
    }

    auto camera = preferredCamera();
    if (!camera) {
        log::info("Orvane Camera: no real camera found; rendering caption-only");
        return;
    }
    startCapture(camera);
}

void WebcamFeed::startCapture(const capture::CaptureDeviceRef& camera) {
    auto session = capture::CaptureSession::create();
    session->beginConfiguration();
    if (session->canSetCaptureSize(capture::CaptureSize::Prefer1280x720)) {
        session->setCaptureSize(capture::CaptureSize::Prefer1280x720);
    }

    auto created = capture::CaptureDeviceInput::create(camera);
    if (!created) {
        log::error("Orvane Camera: camera input failed: " + created.error().localizedDescription);
        session->commitConfiguration();
        return;
    }
    std::shared_ptr<capture::CaptureDeviceInput> input = std::move(*created);
    // The name is whatever the node's publisher chose; it must not start lines of its own.
    log::info("Orvane Camera: using the camera \"" +
              util::withControlCharactersEscaped(camera->localizedName()) + "\"");
    if (session->canAddInput(input)) {
        session->addInput(input);
    }

    auto output = capture::CaptureVideoDataOutput::create();
    // A YUV camera's pictures arrive in the output's own format and size, fitted once per camera
    // frame; the renderer only moves them into each frame.
    output->setVideoSettings({.pixelFormatType = video::kPixelFormatNV12,
                              .width = uint32_t(kCameraWidth),
                              .height = uint32_t(kCameraHeight)});
    // Drawn in the frame pool's own buffers while it spares them, so that the frame that first
    // shows a picture is the picture itself with the caption drawn over it, not a copy. Two stay
    // for the frame clock, which takes one a frame while consumers hold earlier ones.
    if (_picturePool) {
        video::PixelBufferPoolAuxAttributes request = _poolAttributes;
        request.keepAvailable = kFrameBuffersKeptForTheClock;
        output->setPicturePool(_picturePool, request);
    }
    output->setAlwaysDiscardsLateVideoFrames(true);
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

void WebcamFeed::stopCapture() {
    if (_cameraWatchCheck) {
        _cameraWatchCheck->cancel();
        _cameraWatchCheck.reset();
    }
    _cameraObserver.reset();
    if (_captureSession) {
        _captureSession->stopRunning();
    }
    _captureSession.reset();
    util::MutexLocker guard(_frameLock);
    _latestFrame.reset();
}

void WebcamFeed::watchForCameras() {
    if (_cameraObserver && !_cameraObserver->isBroken()) {
        return;
    }
    // The observer calls on its own PipeWire thread; the look at the cameras runs here, on the
    // capture queue, in order with capture starts and stops. The queue outlives the observer.
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    dispatch::SerialQueue* queue = _captureQueue.get();
    _cameraObserver = capture::CaptureDeviceConnectionObserver::create([weakSelf, queue] {
        queue->async([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->camerasChanged();
            }
        });
    });
}

bool WebcamFeed::captureIsLive() const {
    if (!_captureSession || !_captureSession->isRunning() || _captureSession->lastStartError() ||
        !_captureSession->input() || !_captureSession->input()->isConnected()) {
        return false;
    }
    // Without an observer nothing tells a vanished camera from a live one.
    return !_cameraObserver ||
           _cameraObserver->isPresent(_captureSession->input()->device()->objectSerial());
}

void WebcamFeed::camerasChanged() {
    // Only while streaming (the observer lives from a capture start to the capture stop), and
    // never in place of a camera that still delivers.
    if (!_cameraObserver || captureIsLive()) {
        return;
    }
    auto camera = preferredCamera();
    if (!camera) {
        return;
    }
    // The session of a camera that went away delivers nothing more; the new one replaces it.
    if (_captureSession) {
        _captureSession->stopRunning();
        _captureSession.reset();
    }
    startCapture(camera);
}

void WebcamFeed::checkCameraWatch() {
    // The observer of a daemon that went away announces nothing more: the cameras of the daemon
    // that takes its place (the webcam's node may be there before the watch is) are looked at as
    // soon as a new one watches them. While no daemon answers there is none, and the next check
    // tries again.
    if (_cameraObserver && !_cameraObserver->isBroken()) {
        return;
    }
    watchForCameras();
    if (_cameraObserver) {
        camerasChanged();
    }
}

void WebcamFeed::captureOutput(capture::CaptureOutput&, const video::SampleBufferRef& sampleBuffer,
                               capture::CaptureConnection&) {
    if (!sampleBuffer || !sampleBuffer->imageBuffer()) {
        return;
    }
    storeLatestFrame(sampleBuffer->imageBuffer(), _clock());
}

void WebcamFeed::storeLatestFrame(video::PixelBufferRef frame, double arrivedAt) {
    util::MutexLocker guard(_frameLock);
    _latestFrame = std::move(frame);
    _latestFrameAt = arrivedAt;
    ++_latestFrameSerial;
}

void WebcamFeed::storeArrivedPicture(video::PixelBufferRef picture) {
    storeLatestFrame(std::move(picture), _clock());
}

video::PixelBufferRef WebcamFeed::latestPicture() {
    uint64_t serial = 0;
    return latestPicture(serial);
}

video::PixelBufferRef WebcamFeed::latestPicture(uint64_t& serial) {
    util::MutexLocker guard(_frameLock);
    if (!_latestFrame || _clock() - _latestFrameAt >= kCameraFreshnessLimitSeconds) {
        return nullptr;
    }
    serial = _latestFrameSerial;
    return _latestFrame;
}

capture::CaptureDeviceRef WebcamFeed::preferredCamera() {
    auto cameras = camerasInChoiceOrder(_preferredCameraName);
    return cameras.empty() ? nullptr : cameras.front();
}

std::vector<capture::CaptureDeviceRef> WebcamFeed::camerasInChoiceOrder(
    const std::string& preferredName) {
    // Built-in cameras always; external and phone/network cameras too. Linux has no system
    // version that would keep those from being used, so every camera PipeWire lists qualifies.
    const std::vector<capture::CaptureDeviceType> deviceTypes{
        capture::CaptureDeviceType::Internal,
        capture::CaptureDeviceType::External,
        capture::CaptureDeviceType::Network,
    };
    auto discovery = capture::CaptureDeviceDiscoverySession::discoverySession(
        deviceTypes, capture::MediaType::Video, capture::CaptureDevicePosition::Unspecified);

    // Discovery's order, without this virtual camera (or another instance of it): showing our
    // own output as our picture would feed it back forever.
    std::vector<capture::CaptureDeviceRef> cameras;
    for (const auto& candidate : discovery->devices()) {
        if (std::string_view(candidate->localizedName()).find(kDeviceLocalizedName) ==
            std::string_view::npos) {
            cameras.push_back(candidate);
        }
    }
    // The camera the user named goes first while it is there; the others keep their order.
    if (!preferredName.empty()) {
        auto named = std::find_if(cameras.begin(), cameras.end(), [&](const auto& camera) {
            return namesCamera(*camera, preferredName);
        });
        std::rotate(cameras.begin(), named, named == cameras.end() ? named : std::next(named));
    }
    return cameras;
}

bool WebcamFeed::namesCamera(const capture::CaptureDevice& camera, const std::string& name) {
    return !name.empty() && (camera.uniqueID() == name || camera.localizedName() == name);
}

void WebcamFeed::setPreferredCameraName(std::string name) {
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf, name = std::move(name)] {
        if (auto self = weakSelf.lock()) {
            self->_preferredCameraName = name;
        }
    });
}

}  // namespace orvane
