#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "OrvaneCameraExtension/service/HostError.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/util/Result.h"

namespace orvane::service {

// The root object the camera service sees: one provider with its devices. The provider does not
// own its source; the source owns the provider.
class ExtensionProvider {
  public:
    // `clientQueue` is where the host is to call the source; nullptr leaves the choice to the host.
    static std::shared_ptr<ExtensionProvider> create(
        ExtensionProviderSource* source, std::shared_ptr<dispatch::SerialQueue> clientQueue);

    // Refuses a null device or one whose ID the provider already carries.
    util::Result<void, HostError> addDevice(std::shared_ptr<ExtensionDevice> device);

    ExtensionProviderSource* source() const { return _source; }
    const std::shared_ptr<dispatch::SerialQueue>& clientQueue() const { return _clientQueue; }
    const std::vector<std::shared_ptr<ExtensionDevice>>& devices() const { return _devices; }

    // Test seam: the next addDevice() on any provider fails with this error.
    static void failNextAddDeviceForTesting(HostError error);

  private:
    ExtensionProvider(ExtensionProviderSource* source,
                      std::shared_ptr<dispatch::SerialQueue> clientQueue)
        : _source(source), _clientQueue(std::move(clientQueue)) {}

    ExtensionProviderSource* const _source;
    const std::shared_ptr<dispatch::SerialQueue> _clientQueue;
    std::vector<std::shared_ptr<ExtensionDevice>> _devices;
};

// A camera service that publishes a provider: the PipeWire host in the product, the in-process
// host in tests.
class CameraServiceHost {
  public:
    virtual ~CameraServiceHost() = default;
    // Registers the provider with the camera service and returns.
    virtual void startService(std::shared_ptr<ExtensionProvider> provider) = 0;
};

}  // namespace orvane::service
