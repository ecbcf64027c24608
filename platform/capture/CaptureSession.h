#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/capture/CaptureDeviceInput.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/CaptureVideoDataOutput.h"

namespace orvane::capture {

class PipeWireCaptureStream;

// Runs one camera into one video data output.
//
// Configuration happens between beginConfiguration() and commitConfiguration(); a session holds
// at most one input and one output. startRunning() connects a PipeWire stream to the input's
// camera and blocks until frames flow, the stream fails, or kStartTimeout passes; stopRunning()
// ends the stream and blocks until no frame can reach the output any more. Neither ever waits
// without a deadline. A camera that vanishes while running just stops delivering; the session
// stays as it is until stopped.
//
// Threads: every call on the capture queue (one thread at a time).
class CaptureSession {
  public:
    static constexpr std::chrono::milliseconds kStartTimeout{3000};

    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void beginConfiguration();
    // Applies the configuration; a running session restarts its stream when it changed.
    void commitConfiguration();

    // Any PipeWire camera can be asked for 1280x720: the stream prefers that size and falls back
    // to the camera's default when the camera does not offer it.
    bool canSetCaptureSize(CaptureSize captureSize) const;
    void setCaptureSize(CaptureSize captureSize);
    CaptureSize captureSize() const { return _captureSize; }

    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    void addInput(std::shared_ptr<CaptureDeviceInput> input);
    bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const;
    void addOutput(std::shared_ptr<CaptureVideoDataOutput> output);

    void startRunning();
    void stopRunning();
    bool isRunning() const { return _running; }
    // Why the last start reached no streaming camera; empty when it did, or had nothing to run.
    const std::optional<CaptureError>& lastStartError() const { return _lastStartError; }

    const std::shared_ptr<CaptureDeviceInput>& input() const { return _input; }
    const std::shared_ptr<CaptureVideoDataOutput>& output() const { return _output; }

  private:
    CaptureSession() = default;
    void startStream();
    void stopStream();

    int _configurationDepth = 0;
    bool _configurationChanged = false;
    CaptureSize _captureSize = CaptureSize::CameraDefault;
    std::shared_ptr<CaptureDeviceInput> _input;
    std::shared_ptr<CaptureVideoDataOutput> _output;
    bool _running = false;
    std::unique_ptr<PipeWireCaptureStream> _stream;
    std::optional<CaptureError> _lastStartError;
};

}  // namespace orvane::capture
