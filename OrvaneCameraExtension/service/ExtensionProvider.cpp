/*
 * Guards the provider's device list in the same order as a device guards its streams: planted
 * failure, null check, duplicate check, append. A refused device leaves the list unchanged.
 */
#include "OrvaneCameraExtension/service/ExtensionProvider.h"

#include <algorithm>

#include "platform/util/Mutex.h"

namespace orvane::service {

namespace {
util::Mutex gFaultMutex;
std::optional<HostError> gNextAddDeviceFailure GUARDED_BY(gFaultMutex);
}  // namespace

std::shared_ptr<ExtensionProvider> ExtensionProvider::create(
    ExtensionProviderSource* source, std::shared_ptr<dispatch::SerialQueue> clientQueue) {
    return std::shared_ptr<ExtensionProvider>(
        new ExtensionProvider(source, std::move(clientQueue)));
}

util::Result<void, HostError> ExtensionProvider::addDevice(
    std::shared_ptr<ExtensionDevice> device) {
    {
        util::MutexLocker guard(gFaultMutex);
        // This slot is separate from the one for streams, so a failure planted here cannot surface
        // in addStream().
        if (gNextAddDeviceFailure) {
            HostError error = std::move(*gNextAddDeviceFailure);
            gNextAddDeviceFailure.reset();
            return error;
        }
    }
    if (!device) {
        return HostError{"The device is missing."};
    }
    // A different object with an ID already in the list counts as a duplicate too.
    const bool duplicate = std::any_of(_devices.begin(), _devices.end(), [&](const auto& d) {
        return d == device || d->deviceID() == device->deviceID();
    });
    if (duplicate) {
        return HostError{"The provider already has a device with ID " +
                         device->deviceID().toString() + "."};
    }
    _devices.push_back(std::move(device));
    return {};
}

void ExtensionProvider::failNextAddDeviceForTesting(HostError error) {
    util::MutexLocker guard(gFaultMutex);
    // Planting again before addDevice() has run replaces the earlier error; failures do not queue
    // up.
    gNextAddDeviceFailure = std::move(error);
}

}  // namespace orvane::service
