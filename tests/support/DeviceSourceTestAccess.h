#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionStreamSource.h"
#include "platform/video/MediaTime.h"

namespace orvane {

// Lets tests and benchmarks look at and drive the device source's private state. The one class the
// source befriends: every binary that reaches inside the source goes through this definition.
// Each accessor runs on the caller's thread; tests call the queue-bound ones through the queue they
// belong to.
class OrvaneCameraExtensionDeviceSourceTestAccess {
  public:
    using Source = OrvaneCameraExtensionDeviceSource;

    explicit OrvaneCameraExtensionDeviceSourceTestAccess(Source& source) : _source(source) {}

    Source& source() { return _source; }

    // Streaming state.
    uint32_t streamingCounter() const { return _source._clock._streamingCounter; }
    void setStreamingCounter(uint32_t value) { _source._clock._streamingCounter = value; }
    const std::shared_ptr<dispatch::TimerSource>& timer() const { return _source._clock._timer; }
    dispatch::SerialQueue& timerQueue() { return _source._clock.queue(); }
    dispatch::SerialQueue& captureQueue() { return *_source._webcam->_captureQueue; }
    std::shared_ptr<video::PixelBufferPool>& bufferPool() { return _source._bufferPool; }
    const std::optional<video::PixelBufferPoolAuxAttributes>& bufferAuxAttributes() const {
        return _source._bufferAuxAttributes;
    }
    const video::VideoFormatDescriptionRef& videoDescription() const {
        return _source._videoDescription;
    }
    OrvaneCameraExtensionStreamSource& streamSource() { return *_source._streamSource; }
    CaptionStore& captions() { return *_source._captions; }
    WebcamFeed& webcam() { return *_source._webcam; }

    // Waits until everything queued on the queue so far has run.
    void drainCaptureQueue() {
        _source._webcam->_captureQueue->sync([] {});
    }
    void drainTimerQueue() {
        _source._clock.queue().sync([] {});
    }

    // The latest camera frame.
    video::PixelBufferRef latestFrame() {
        util::MutexLocker guard(_source._webcam->_frameLock);
        return _source._webcam->_latestFrame;
    }
    double latestFrameAt() {
        util::MutexLocker guard(_source._webcam->_frameLock);
        return _source._webcam->_latestFrameAt;
    }
    // What the capture callback does with a new frame, with a chosen arrival time.
    void storeFrame(video::PixelBufferRef frame, double arrivedAt) {
        _source._webcam->storeLatestFrame(std::move(frame), arrivedAt);
    }
    // A frame that has just arrived (stamped after it was made, however long making it took).
    void storeFreshFrame(video::PixelBufferRef frame) {
        storeFrame(std::move(frame), _source._webcam->_clock());
    }
    // The clock the source stamps camera pictures with and judges their age by: set it before
    // anything runs on the source.
    void setClock(std::function<double()> clock) { _source._webcam->_clock = std::move(clock); }

    // Capture (call these on the capture queue).
    capture::CaptureDeviceRef preferredCamera() { return _source._webcam->preferredCamera(); }
    void startCaptureIfNeeded() { _source._webcam->startCaptureIfNeeded(); }
    void stopCapture() { _source._webcam->stopCapture(); }
    const std::shared_ptr<capture::CaptureSession>& captureSession() const {
        return _source._webcam->_captureSession;
    }

    // The frame path (call these on the timer queue, or while nothing streams): the frame from
    // the source's caption state and latest picture, the picture it would show, and the renderer
    // that draws it, for what drawing keeps.
    void render(video::PixelBuffer& into) {
        _source._composer.render(into, *_source._captions, *_source._webcam);
    }
    // The frame the frame clock would send now.
    video::PixelBufferRef renderFrame() {
        return _source._composer.renderFrame(
            *_source._bufferPool,
            _source._bufferAuxAttributes.value_or(video::PixelBufferPoolAuxAttributes{}),
            *_source._captions, *_source._webcam);
    }
    video::PixelBufferRef currentWebcamFrame() { return _source._webcam->latestPicture(); }
    FrameRenderer& renderer() { return _source._composer.renderer(); }

  private:
    Source& _source;
};

}  // namespace orvane
