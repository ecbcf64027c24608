#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureDeviceConnectionObserver.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/util/Mutex.h"
#include "platform/video/MediaTime.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane {

class OrvaneCameraExtensionStreamSource;

// The one virtual camera device: identity, output format, buffer pool, the stream, and everything
// the frame clock, the renderer and the capture share.
//
// Threads: property calls, startStreaming() and stopStreaming() on the host's client queue; frame
// ticks and everything the renderer does on _timerQueue; capture start/stop, captured frames and
// the look at cameras coming and going while streaming on _captureQueue. _frameLock guards
// _latestFrame and _latestFrameAt; everything else is touched by one queue only or fixed after
// construction.
class OrvaneCameraExtensionDeviceSource final
    : public service::ExtensionDeviceSource,
      public capture::CaptureVideoDataOutputSampleBufferDelegate,
      public std::enable_shared_from_this<OrvaneCameraExtensionDeviceSource> {
  public:
    explicit OrvaneCameraExtensionDeviceSource(
        const std::string& localizedName, CaptionUpdates captionUpdates = CaptionUpdates::Followed);
    ~OrvaneCameraExtensionDeviceSource() override;

    service::PropertySet availableProperties() const override;
    service::DeviceProperties deviceProperties(
        const service::PropertySet& properties) const override;
    bool setDeviceProperties(const service::DeviceProperties& properties) override;

    // Frame clock (client queue).
    void startStreaming();
    void stopStreaming();

    // The webcam the user asked for, by PipeWire node name or description ("" for none): chosen
    // over the other cameras whenever a capture starts while it is present. Any thread.
    void setPreferredCameraName(std::string name);
    // The cameras in the order a capture start takes them: the one `preferredName` names first
    // when it is present, then the others in the platform's order; never this virtual camera.
    // Any thread; blocks while PipeWire is asked.
    static std::vector<capture::CaptureDeviceRef> camerasInChoiceOrder(
        const std::string& preferredName);
    // Whether `name` is this camera's node name or its description, exactly.
    static bool namesCamera(const capture::CaptureDevice& camera, const std::string& name);

    // Captured frames (capture queue).
    void captureOutput(capture::CaptureOutput& output, const video::SampleBufferRef& sampleBuffer,
                       capture::CaptureConnection& connection) override;

    // One frame of the current state for the snapshot tool (any thread but the timer queue; runs
    // the renderer on the timer queue and waits). `cameraFrame`, when given, is stored as if the
    // camera had just delivered it.
    void renderSnapshot(video::PixelBuffer& into, video::PixelBufferRef cameraFrame);

    std::shared_ptr<service::ExtensionDevice> device;

  private:
    friend class OrvaneCameraExtensionDeviceSourceTestAccess;

    // Frame clock (timer queue).
    void frameTick();

    // Frame composition (timer queue): the latest-frame store's read side here, the drawing in
    // _renderer.
    void render(video::PixelBuffer& into);
    // The frame to send, in a buffer of the pool or in the camera picture itself
    // (FrameRenderer::renderFrame); none when the pool has no buffer to give.
    video::PixelBufferRef renderFrame();
    video::PixelBufferRef currentWebcamFrame();
    // The same, with the serial the store gave the picture (see storeLatestFrame).
    video::PixelBufferRef currentWebcamFrame(uint64_t& serial);

    // Capture (capture queue).
    // Stores a picture in the latest-frame store with its arrival time and a new serial.
    void storeLatestFrame(video::PixelBufferRef frame, double arrivedAt);
    capture::CaptureDeviceRef preferredCamera();
    void startCaptureIfNeeded();
    void stopCapture();
    void startCapture(const capture::CaptureDeviceRef& camera);
    // Makes the watch on cameras unless there is one; false when no daemon answers (a new try is
    // then set for later).
    bool watchForCameras();
    bool captureIsLive() const;
    void camerasChanged();
    // The watch's daemon went away: the watch is made anew on the daemon that takes its place,
    // with waits that grow while none answers (rewatchLater), and the cameras looked at again.
    void cameraWatchLost();
    void rewatch();
    void rewatchLater();

    std::shared_ptr<OrvaneCameraExtensionStreamSource> _streamSource;
    uint32_t _streamingCounter = 0;
    std::shared_ptr<dispatch::TimerSource> _timer;
    const std::unique_ptr<dispatch::SerialQueue> _timerQueue;
    video::VideoFormatDescriptionRef _videoDescription;
    std::shared_ptr<video::PixelBufferPool> _bufferPool;
    std::optional<video::PixelBufferPoolAuxAttributes> _bufferAuxAttributes;
    // The fonts, the image context, the canvases and the lines laid out: everything drawing keeps
    // between frames (timer queue only).
    FrameRenderer _renderer;
    // After the renderer: its layout uses the caption font.
    const std::shared_ptr<CaptionStore> _captions;
    const std::unique_ptr<dispatch::SerialQueue> _captureQueue;
    std::shared_ptr<capture::CaptureSession> _captureSession;
    // The user's choice of webcam (setPreferredCameraName); capture queue only.
    std::string _preferredCameraName;
    // Cameras coming and going, watched from a capture start until the capture stop; capture
    // queue only. Declared after the queue, so it ends (and calls no more) before the queue does.
    std::unique_ptr<capture::CaptureDeviceConnectionObserver> _cameraObserver;
    // From a capture start until the capture stop; capture queue only.
    bool _watchingCameras = false;
    // The next try at a watch while no daemon answers, and the wait before the one after it (0:
    // the first wait); capture queue only.
    std::shared_ptr<dispatch::TimerSource> _cameraRewatch;
    double _rewatchSeconds = 0;
    // What camera pictures are stamped with on arrival and judged fresh by: seconds on the host
    // media clock. Set before anything runs and fixed afterwards; tests stand in a clock of their
    // own, so that a picture's age is what they say, however slowly a busy machine draws.
    std::function<double()> _clock = video::currentMediaTime;
    util::Mutex _frameLock;
    video::PixelBufferRef _latestFrame GUARDED_BY(_frameLock);
    double _latestFrameAt GUARDED_BY(_frameLock) = 0;
    // Counts the pictures stored, so that the renderer tells a new picture from one it has shown.
    uint64_t _latestFrameSerial GUARDED_BY(_frameLock) = 0;
};

}  // namespace orvane
