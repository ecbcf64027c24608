#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

namespace orvane {

// The webcam behind the camera: which real camera it shows (the user's choice first, never this
// virtual camera), the capture of that camera while the camera streams, cameras coming and going,
// and the latest picture with its arrival time. Owned by the device source; lends the latest
// picture to the frame composer.
//
// Threads: capture start and stop, captured pictures and the look at cameras coming and going run
// on _captureQueue, which this feed owns; start(), stop() and setPreferredCameraName() queue their
// work there from any thread. _frameLock guards _latestFrame, _latestFrameAt and
// _latestFrameSerial, which the capture queue writes and the frame clock's queue reads
// (latestPicture()); everything else is touched by the capture queue only or fixed after
// construction.
class WebcamFeed final : public capture::CaptureVideoDataOutputSampleBufferDelegate,
                         public std::enable_shared_from_this<WebcamFeed> {
  public:
    // Pictures are drawn in `picturePool`'s buffers while it spares them (see startCapture()).
    WebcamFeed(std::shared_ptr<video::PixelBufferPool> picturePool,
               video::PixelBufferPoolAuxAttributes poolAttributes);

    // Queue a capture start (when none runs) and the watch on cameras; any thread.
    void start();
    // Queue the capture stop: the watch ends and the latest picture is dropped; any thread.
    void stop();

    // The webcam the user asked for, by PipeWire node name or description ("" for none): chosen
    // over the other cameras whenever a capture starts while it is present. Any thread.
    void setPreferredCameraName(std::string name);
    // The cameras in the order a capture start takes them: the one `preferredName` names first
    // when it is present, then the others in the platform's order; never this virtual camera.
    // Any thread; blocks while PipeWire is asked. Why the list could not be read, if it could
    // not, goes to `listError` when one is given.
    static std::vector<capture::CaptureDeviceRef> camerasInChoiceOrder(
        const std::string& preferredName,
        std::optional<capture::CaptureError>* listError = nullptr);
    // Whether `name` is this camera's node name or its description, exactly.
    static bool namesCamera(const capture::CaptureDevice& camera, const std::string& name);

    // Captured frames (capture queue).
    void captureOutput(capture::CaptureOutput& output, const video::SampleBufferRef& sampleBuffer,
                       capture::CaptureConnection& connection) override;

    // The latest picture while it is fresh (younger than half a second), with the serial the
    // store gave it (see storeLatestFrame); none otherwise. Any thread.
    video::PixelBufferRef latestPicture(uint64_t& serial);
    video::PixelBufferRef latestPicture();
    // Stores `picture` as if the camera had just delivered it. Any thread.
    void storeArrivedPicture(video::PixelBufferRef picture);

  private:
    friend class OrvaneCameraExtensionDeviceSourceTestAccess;

    // Stores a picture in the latest-frame store with its arrival time and a new serial.
    void storeLatestFrame(video::PixelBufferRef frame, double arrivedAt);
    // Capture queue from here on.
    // The camera a capture start takes; none when there is none or the list could not be read,
    // which is logged once and again only when its cause changes.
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

    const std::shared_ptr<video::PixelBufferPool> _picturePool;
    const video::PixelBufferPoolAuxAttributes _poolAttributes;
    const std::unique_ptr<dispatch::SerialQueue> _captureQueue;
    std::shared_ptr<capture::CaptureSession> _captureSession;
    // The user's choice of webcam (setPreferredCameraName); capture queue only.
    std::string _preferredCameraName;
    // Why the list of cameras could not be read, as last logged ("" once it is read again);
    // capture queue only.
    std::string _cameraListErrorSaid;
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
