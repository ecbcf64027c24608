#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/CaptureTypes.h"
#include "platform/capture/RawFrame.h"
#include "platform/util/Result.h"

struct pw_stream;

namespace orvane::pipewire {
class PipeWireConnection;
}

namespace orvane::capture {

class CaptureVideoDataOutput;
using PipeWireConnection = pipewire::PipeWireConnection;

// One PipeWire capture stream from a camera node into a video data output.
//
// The stream is aimed at the camera by its serial and marked not to be reconnected: when the
// camera goes away the stream stays unlinked instead of letting the session manager move it to
// another source, which could be this camera's own virtual output (a picture of itself, forever).
// It offers what the output can convert: YUY2, NV12, I420, BGRx/RGBx/BGRA/RGBA and MJPG, 1280x720
// at 25 fps or more first when the preset asks for it, then any size; the camera's own order
// decides among formats that fit equally.
//
// Threads: created, started and destroyed on the capture queue; its callbacks run on the
// connection's loop thread.
class PipeWireCaptureStream {
  public:
    PipeWireCaptureStream(std::shared_ptr<PipeWireConnection> connection, uint64_t targetSerial,
                          CaptureSessionPreset preset,
                          std::shared_ptr<CaptureVideoDataOutput> output);
    ~PipeWireCaptureStream();
    PipeWireCaptureStream(const PipeWireCaptureStream&) = delete;
    PipeWireCaptureStream& operator=(const PipeWireCaptureStream&) = delete;

    // Connects and waits until the stream runs, fails, or `timeout` passes.
    util::Result<void, CaptureError> start(std::chrono::milliseconds timeout);

    struct Hooks;

  private:
    std::shared_ptr<PipeWireConnection> _connection;
    const uint64_t _targetSerial;
    const CaptureSessionPreset _preset;
    const std::shared_ptr<CaptureVideoDataOutput> _output;
    pw_stream* _stream = nullptr;
    std::unique_ptr<Hooks> _hooks;

    // Loop thread (with the loop's lock held) only.
    int _state = 0;
    std::string _error;
    RawPixelFormat _format = RawPixelFormat::YUY2;
    YuvMatrix _matrix = YuvMatrix::Bt601;
    YuvRange _range = YuvRange::Video;
    uint32_t _width = 0;
    uint32_t _height = 0;
    bool _formatKnown = false;
};

}  // namespace orvane::capture
