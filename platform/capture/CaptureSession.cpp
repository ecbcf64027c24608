/*
 * Starts and stops the stream that carries one camera's frames to one output, and restarts it
 * after a configuration change. Setters only record a value and mark the configuration changed;
 * the outermost commit acts on the mark if the session runs, otherwise the next startRunning()
 * picks the values up. A start with both ends present builds a new stream from the current input,
 * size and output, and a stop destroys it.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/capture/PipeWireCaptureStream.h"

namespace orvane::capture {

std::shared_ptr<CaptureSession> CaptureSession::create() {
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession() {
    stopRunning();
}

void CaptureSession::beginConfiguration() {
    ++_configurationDepth;
}

void CaptureSession::commitConfiguration() {
    if (_configurationDepth == 0) {
        return;
    }
    // Pairs may nest: at depth 2 a commit only counts down to 1, and the restart waits until the
    // count reaches 0.
    if (--_configurationDepth == 0 && _configurationChanged) {
        _configurationChanged = false;
        if (_running) {
            stopStream();
            startStream();
        }
    }
}

bool CaptureSession::canSetCaptureSize(CaptureSize) const {
    return true;
}

void CaptureSession::setCaptureSize(CaptureSize captureSize) {
    _captureSize = captureSize;
    _configurationChanged = true;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    return input && !_input;
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input) {
    if (canAddInput(input)) {
        _input = std::move(input);
        _configurationChanged = true;
    }
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const {
    return output && !_output;
}

void CaptureSession::addOutput(std::shared_ptr<CaptureVideoDataOutput> output) {
    if (canAddOutput(output)) {
        _output = std::move(output);
        _configurationChanged = true;
    }
}

void CaptureSession::startRunning() {
    if (_running) {
        return;
    }
    // Set before the start is tried and kept when it fails, so stopRunning() still tears down what
    // was built.
    _running = true;
    startStream();
}

void CaptureSession::stopRunning() {
    if (!_running) {
        return;
    }
    _running = false;
    stopStream();
}

void CaptureSession::startStream() {
    _lastStartError.reset();
    // Without both ends the session runs and yields nothing, until it is reconfigured.
    if (!_input || !_output) {
        return;
    }
    // Opened before the stream exists, as the output drops frames that arrive while it is not
    // running.
    _output->setRunning(true);
    _stream = std::make_unique<PipeWireCaptureStream>(
        _input->connection(), _input->device()->objectSerial(), _captureSize, _output);
    if (auto started = _stream->start(kStartTimeout); !started) {
        _lastStartError = started.error();
    }
}

void CaptureSession::stopStream() {
    if (_output) {
        // Pictures already queued for the delegate are dropped from here on.
        _output->setRunning(false);
    }
    _stream.reset();
}

}  // namespace orvane::capture
