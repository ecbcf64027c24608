#include "platform/capture/CaptureDeviceInput.h"

#include <algorithm>

#include "platform/capture/VideoSourceWatch.h"

namespace orvane::capture {

namespace {
constexpr std::chrono::milliseconds kRegistryTimeout{1500};
}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(const CaptureDeviceRef& device,
                                                               CaptureError& error) {
    if (!device) {
        error.localizedDescription = "No camera was given";
        return nullptr;
    }
    auto connection = captureConnection(error);
    if (!connection) {
        return nullptr;
    }
    bool present = false;
    {
        PipeWireConnection::Lock lock(connection->threadLoop());
        const auto nodes = listVideoSourcesLocked(*connection, false, kRegistryTimeout);
        present = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) {
            return node.serial == device->objectSerial();
        });
    }
    if (!present) {
        error.localizedDescription =
            "The camera \"" + device->localizedName() + "\" is not available";
        return nullptr;
    }
    return std::shared_ptr<CaptureDeviceInput>(
        new CaptureDeviceInput(device, std::move(connection)));
}

}  // namespace orvane::capture
