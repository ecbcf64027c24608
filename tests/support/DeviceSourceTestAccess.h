#pragma once

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"

namespace orvane {

// Lets tests look at and drive the device source's private state. Each accessor runs on the
// caller's thread; tests call the queue-bound ones through the queue they belong to.
class OrvaneCameraExtensionDeviceSourceTestAccess {
public:
    explicit OrvaneCameraExtensionDeviceSourceTestAccess(OrvaneCameraExtensionDeviceSource& source)
        : _source(source) {}

    uint32_t streamingCounter() const { return _source._streamingCounter; }
    void setStreamingCounter(uint32_t value) { _source._streamingCounter = value; }
    const std::shared_ptr<dispatch::TimerSource>& timer() const { return _source._timer; }
    dispatch::SerialQueue& timerQueue() { return *_source._timerQueue; }
    dispatch::SerialQueue& captureQueue() { return *_source._captureQueue; }
    std::shared_ptr<video::PixelBufferPool>& bufferPool() { return _source._bufferPool; }
    const std::optional<video::PixelBufferPoolAuxAttributes>& bufferAuxAttributes() const {
        return _source._bufferAuxAttributes;
    }
    const video::VideoFormatDescriptionRef& videoDescription() const { return _source._videoDescription; }
    OrvaneCameraExtensionStreamSource& streamSource() { return *_source._streamSource; }
    CaptionStore& captions() { return *_source._captions; }

    // Waits until everything queued on the capture queue so far has run.
    void drainCaptureQueue() { _source._captureQueue->sync([] {}); }
    void drainTimerQueue() { _source._timerQueue->sync([] {}); }

    video::PixelBufferRef latestFrame() {
        MutexLocker guard(_source._frameLock);
        return _source._latestFrame;
    }
    double latestFrameAt() {
        MutexLocker guard(_source._frameLock);
        return _source._latestFrameAt;
    }
    void setLatestFrame(video::PixelBufferRef frame, double at) {
        _source.storeLatestFrame(std::move(frame), at);
    }

    // Capture (call these on the capture queue).
    capture::CaptureDeviceRef preferredCamera() { return _source.preferredCamera(); }
    void startCaptureIfNeeded() { _source.startCaptureIfNeeded(); }
    void stopCapture() { _source.stopCapture(); }
    const std::shared_ptr<capture::CaptureSession>& captureSession() const { return _source._captureSession; }

    OrvaneCameraExtensionDeviceSource& source() { return _source; }

private:
    OrvaneCameraExtensionDeviceSource& _source;
};

}  // namespace orvane
