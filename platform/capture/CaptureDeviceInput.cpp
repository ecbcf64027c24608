/*
 * Ties a discovered camera to a daemon connection: it lists the video sources again, requires one
 * with the device's serial, and only then gives the connection to the new input, which can later
 * tell whether that connection has broken.
 */
#include "platform/capture/CaptureDeviceInput.h"

#include <algorithm>

#include "platform/capture/VideoSourceWatch.h"

namespace orvane::capture {

namespace {
constexpr std::chrono::milliseconds kRegistryTimeout{1500};
}

util::Result<std::shared_ptr<CaptureDeviceInput>, CaptureError> CaptureDeviceInput::create(
    const CaptureDeviceRef& device) {
    if (!device) {
        return CaptureError{"No camera was given"};
    }
    auto connection = captureConnection();
    if (!connection) {
        return connection.error();
    }
    bool present = false;
    {
        PipeWireConnection& daemon = **connection;
        PipeWireConnection::Lock lock(daemon.threadLoop());
        const auto nodes =
            listVideoSourcesLocked(daemon, NodeProperties::Announced, kRegistryTimeout);
        // Matched by serial, not name: a camera that was reconnected has a new serial, so an old
        // device record is refused here although its uniqueID is unchanged.
        present = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
            return node.serial == device->objectSerial();
        });
    }
    if (!present) {
        return CaptureError{"The camera \"" + device->localizedName() + "\" is not available"};
    }
    return std::shared_ptr<CaptureDeviceInput>(
        new CaptureDeviceInput(device, std::move(*connection)));
}

bool CaptureDeviceInput::isConnected() const {
    PipeWireConnection::Lock lock(_connection->threadLoop());
    return !_connection->broken();
}

}  // namespace orvane::capture
