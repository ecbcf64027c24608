#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionProperties.h"
#include "OrvaneCameraExtension/service/ExtensionStreamFormat.h"

namespace orvane::service {

// A consumer of the camera as the host identifies it.
struct ExtensionClient {
    uint64_t clientID = 0;
    std::string name;
    int32_t pid = 0;
};

// What the host calls on the program. Every call arrives on the host's client queue, one at a
// time. None of them reports an error to the host: the boolean results say success.

class ExtensionProviderSource {
  public:
    virtual ~ExtensionProviderSource() = default;
    virtual bool connect(const ExtensionClient& client) = 0;
    virtual void disconnect(const ExtensionClient& client) = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual ProviderProperties providerProperties(const PropertySet& properties) const = 0;
    virtual bool setProviderProperties(const ProviderProperties& properties) = 0;
};

class ExtensionDeviceSource {
  public:
    virtual ~ExtensionDeviceSource() = default;
    virtual PropertySet availableProperties() const = 0;
    virtual DeviceProperties deviceProperties(const PropertySet& properties) const = 0;
    virtual bool setDeviceProperties(const DeviceProperties& properties) = 0;
};

class ExtensionStreamSource {
  public:
    virtual ~ExtensionStreamSource() = default;
    virtual std::vector<ExtensionStreamFormatRef> formats() const = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual StreamProperties streamProperties(const PropertySet& properties) const = 0;
    virtual bool setStreamProperties(const StreamProperties& properties) = 0;
    virtual bool authorizedToStartStream(const ExtensionClient& client) = 0;
    virtual bool startStream() = 0;
    virtual bool stopStream() = 0;
};

}  // namespace orvane::service
