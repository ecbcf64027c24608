#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <pipewire/stream.h>

#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/capture/RawFrame.h"
#include "platform/pipewire/PipeWireHandle.h"
#include "platform/util/Result.h"

namespace orvane::capture {

class CaptureVideoDataOutput;

// One PipeWire capture stream from a camera node into a video data output.
//
// The stream is aimed at the camera by its serial and marked not to be reconnected: when the
// camera goes away the stream stays unlinked instead of letting the session manager move it to
// another source, which could be this camera's own virtual output (a picture of itself, forever).
// It offers what the output can convert (NV12, YUY2, I420, MJPG, BGRx/RGBx/BGRA/RGBA) in the order
// captureFormatPreferences() gives: 1280x720 at 30 fps, then at 25 fps or more, then at any rate,
// each cheapest format first, when the capture size asks for it; then any size.
// chooseCaptureFormat() is what that negotiates with a given camera.
//
// Threads: created, started and destroyed on the capture queue; its callbacks run on the
// connection's loop thread. What the callbacks and start() share is guarded by the loop's lock.
class PipeWireCaptureStream {
  public:
    PipeWireCaptureStream(std::shared_ptr<PipeWireConnection> connection, uint64_t targetSerial,
                          CaptureSize captureSize, std::shared_ptr<CaptureVideoDataOutput> output);
    ~PipeWireCaptureStream();
    PipeWireCaptureStream(const PipeWireCaptureStream&) = delete;
    PipeWireCaptureStream& operator=(const PipeWireCaptureStream&) = delete;

    // Connects and waits until the stream runs, fails, or `timeout` passes.
    util::Result<void, CaptureError> start(std::chrono::milliseconds timeout);

  private:
    static void onStateChanged(void* data, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onParamChanged(void* data, uint32_t id, const spa_pod* param);
    static void onProcess(void* data);

    void formatChanged(const spa_pod* param) REQUIRES(_connection->threadLoop());
    void deliver(pw_buffer& buffer) REQUIRES(_connection->threadLoop());

    const std::shared_ptr<PipeWireConnection> _connection;
    const uint64_t _targetSerial;
    const CaptureSize _captureSize;
    const std::shared_ptr<CaptureVideoDataOutput> _output;
    pw_stream_events _streamEvents{};

    pipewire::PipeWireStream _stream GUARDED_BY(_connection->threadLoop());
    pw_stream_state _state GUARDED_BY(_connection->threadLoop()) = PW_STREAM_STATE_UNCONNECTED;
    std::string _error GUARDED_BY(_connection->threadLoop());
    // The negotiated format; frames before one is known (or after an unusable one) are dropped.
    RawPixelFormat _format GUARDED_BY(_connection->threadLoop()) = RawPixelFormat::YUY2;
    YuvMatrix _matrix GUARDED_BY(_connection->threadLoop()) = YuvMatrix::Bt601;
    YuvRange _range GUARDED_BY(_connection->threadLoop()) = YuvRange::Video;
    uint32_t _width GUARDED_BY(_connection->threadLoop()) = 0;
    uint32_t _height GUARDED_BY(_connection->threadLoop()) = 0;
    bool _formatKnown GUARDED_BY(_connection->threadLoop()) = false;
};

}  // namespace orvane::capture
