#pragma once

#include <memory>

#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "platform/dispatch/SerialQueue.h"

namespace orvane {

class OrvaneCameraExtensionDeviceSource;

// The root object: creates the host's provider and the one device, and answers provider calls.
// Host calls arrive on the host's client queue; nothing here changes after construction.
class OrvaneCameraExtensionProviderSource final : public service::ExtensionProviderSource {
  public:
    explicit OrvaneCameraExtensionProviderSource(
        std::shared_ptr<dispatch::SerialQueue> clientQueue);

    bool connect(const service::ExtensionClient& client) override;
    void disconnect(const service::ExtensionClient& client) override;
    service::PropertySet availableProperties() const override;
    service::ProviderProperties providerProperties(
        const service::PropertySet& properties) const override;
    bool setProviderProperties(const service::ProviderProperties& properties) override;

    std::shared_ptr<service::ExtensionProvider> provider;
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> deviceSource;
};

}  // namespace orvane
