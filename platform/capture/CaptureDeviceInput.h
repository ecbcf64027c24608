#pragma once

#include <memory>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/util/Result.h"

namespace orvane::pipewire {
class PipeWireConnection;
}

namespace orvane::capture {

// A session's way to one camera: a connection to the PipeWire daemon on which the camera's node
// was found again at creation. Creation fails, with a description, when the daemon cannot be
// reached or the camera has gone since discovery.
//
// Threads: created and used on the capture queue; the connection runs its own loop thread.
class CaptureDeviceInput {
  public:
    static util::Result<std::shared_ptr<CaptureDeviceInput>, CaptureError> create(
        const CaptureDeviceRef& device);

    const CaptureDeviceRef& device() const { return _device; }
    const std::shared_ptr<pipewire::PipeWireConnection>& connection() const { return _connection; }
    // False once the daemon the camera was found on went away: nothing comes through it any more,
    // even when a camera of the same serial is listed by the daemon that took its place.
    bool isConnected() const;

  private:
    CaptureDeviceInput(CaptureDeviceRef device,
                       std::shared_ptr<pipewire::PipeWireConnection> connection)
        : _device(std::move(device)), _connection(std::move(connection)) {}

    CaptureDeviceRef _device;
    std::shared_ptr<pipewire::PipeWireConnection> _connection;
};

}  // namespace orvane::capture
