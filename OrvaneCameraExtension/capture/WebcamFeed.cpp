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
// While no daemon answers, the watch on cameras is tried again after these waits, each twice the
// last: a daemon back within a second is watched again at once, one down for long costs a
// connection attempt a second, and a returning daemon's cameras are looked at within a second.
constexpr double kFirstRewatchSeconds = 0.1;
constexpr double kLongestRewatchSeconds = 1.0;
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
    _watchingCameras = true;
    // Watch first: a camera that appears while this start looks for one is not missed.
    watchForCameras();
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
        // An unreadable list was logged with its cause: it says nothing of the cameras there.
        if (_cameraListErrorSaid.empty()) {
            log::info("Orvane Camera: no real camera found; rendering caption-only");
        }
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
    _watchingCameras = false;
    _cameraRewatch.reset();  // cancels a try still pending
    _rewatchSeconds = 0;
    _cameraObserver.reset();
    if (_captureSession) {
        _captureSession->stopRunning();
    }
    _captureSession.reset();
    util::MutexLocker guard(_frameLock);
    _latestFrame.reset();
}

bool WebcamFeed::watchForCameras() {
    if (_cameraObserver && !_cameraObserver->isBroken()) {
        return true;
    }
    // The observer calls on its own PipeWire thread; what it says is acted on here, on the capture
    // queue, in order with capture starts and stops. The queue outlives the observer.
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    dispatch::SerialQueue* queue = _captureQueue.get();
    const auto onCaptureQueue = [weakSelf, queue](void (WebcamFeed::*work)()) {
        return [weakSelf, queue, work] {
            queue->async([weakSelf, work] {
                if (auto self = weakSelf.lock()) {
                    (self.get()->*work)();
                }
            });
        };
    };
    _cameraObserver = capture::CaptureDeviceConnectionObserver::create(
        {.changed = onCaptureQueue(&WebcamFeed::camerasChanged),
         .lost = onCaptureQueue(&WebcamFeed::cameraWatchLost)});
    if (_cameraObserver) {
        _rewatchSeconds = 0;
        return true;
    }
    rewatchLater();
    return false;
}

void WebcamFeed::cameraWatchLost() {
    // Only while streaming, and only for the watch in place: a loss told after a new watch was
    // made is the old daemon's.
    if (!_watchingCameras || !_cameraObserver || !_cameraObserver->isBroken()) {
        return;
    }
    rewatch();
}

void WebcamFeed::rewatch() {
    if (!_watchingCameras || (_cameraObserver && !_cameraObserver->isBroken())) {
        return;
    }
    // The cameras of the daemon that takes the old one's place (the webcam's node may be there
    // before the watch is) are looked at as soon as a new watch is made.
    if (watchForCameras()) {
        camerasChanged();
    }
}

void WebcamFeed::rewatchLater() {
    if (_cameraRewatch) {
        return;  // one try pending is enough
    }
    const double delaySeconds = _rewatchSeconds > 0 ? _rewatchSeconds : kFirstRewatchSeconds;
    _rewatchSeconds = std::min(delaySeconds * 2, kLongestRewatchSeconds);
    std::weak_ptr<WebcamFeed> weakSelf = weak_from_this();
    _cameraRewatch = dispatch::TimerSource::make(*_captureQueue);
    _cameraRewatch->schedule(video::HostClock::nowNs() + uint64_t(delaySeconds * 1e9), 0);
    _cameraRewatch->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->_cameraRewatch.reset();
            self->rewatch();
        }
    });
    _cameraRewatch->resume();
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
    std::optional<capture::CaptureError> listError;
    auto cameras = camerasInChoiceOrder(_preferredCameraName, &listError);
    if (!listError) {
        _cameraListErrorSaid.clear();
    } else if (listError->localizedDescription != _cameraListErrorSaid) {
        _cameraListErrorSaid = listError->localizedDescription;
        std::string line = "Orvane Camera: cannot read the list of cameras: ";
        line.append(_cameraListErrorSaid);
        if (!line.ends_with('.')) {
            line.append(".");
        }
        line.append(" Rendering caption-only; not said again while the cause stays the same");
        log::error(line);
    }
    return cameras.empty() ? nullptr : cameras.front();
}

std::vector<capture::CaptureDeviceRef> WebcamFeed::camerasInChoiceOrder(
    const std::string& preferredName, std::optional<capture::CaptureError>* listError) {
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
    if (listError) {
        *listError = discovery->listError();
    }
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
