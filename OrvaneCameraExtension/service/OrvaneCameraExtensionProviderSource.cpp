/*
 * Builds the provider, then the device source, and registers the source's device with the
 * provider. After that it answers property queries with a fixed manufacturer and keeps no record
 * of clients.
 */
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/log/SystemLog.h"

namespace orvane {

OrvaneCameraExtensionProviderSource::OrvaneCameraExtensionProviderSource(
    std::shared_ptr<dispatch::SerialQueue> clientQueue) {
    provider = service::ExtensionProvider::create(this, std::move(clientQueue));
    deviceSource = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    // The device source has to exist by now, since it supplies the device being added; a failure
    // goes to the fatal log with the error's description.
    if (auto added = provider->addDevice(deviceSource->device); !added) {
        log::fatal("Failed to add device: " + added.error().localizedDescription);
    }
}

bool OrvaneCameraExtensionProviderSource::connect(const service::ExtensionClient&) {
    return true;
}

void OrvaneCameraExtensionProviderSource::disconnect(const service::ExtensionClient&) {}

service::PropertySet OrvaneCameraExtensionProviderSource::availableProperties() const {
    return {service::PropertyKey::ProviderManufacturer};
}

service::ProviderProperties OrvaneCameraExtensionProviderSource::providerProperties(
    const service::PropertySet& properties) const {
    service::ProviderProperties result{service::PropertyDictionary{}};
    // Filled in on request: a set without this key gets back an empty dictionary.
    if (properties.contains(service::PropertyKey::ProviderManufacturer)) {
        result.setManufacturer("Orvane Labs");
    }
    return result;
}

bool OrvaneCameraExtensionProviderSource::setProviderProperties(
    const service::ProviderProperties&) {
    // Nothing is stored, so providerProperties() answers the same afterwards.
    return true;
}

}  // namespace orvane
