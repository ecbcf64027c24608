#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "platform/util/Uuid.h"

namespace orvane {

class OrvaneCameraExtensionDeviceSource;

// The device's one output stream: its format, its properties, and start/stop forwarded to the
// device source. Every call arrives on the host's client queue.
class OrvaneCameraExtensionStreamSource final : public service::ExtensionStreamSource {
  public:
    OrvaneCameraExtensionStreamSource(const std::string& localizedName, const util::Uuid& streamID,
                                      service::ExtensionStreamFormatRef streamFormat,
                                      std::shared_ptr<service::ExtensionDevice> device);

    std::vector<service::ExtensionStreamFormatRef> formats() const override;
    service::PropertySet availableProperties() const override;
    service::StreamProperties streamProperties(
        const service::PropertySet& properties) const override;
    bool setStreamProperties(const service::StreamProperties& properties) override;
    bool authorizedToStartStream(const service::ExtensionClient& client) override;
    bool startStream() override;
    bool stopStream() override;

    int64_t getActiveFormatIndex() const { return activeFormatIndex; }

    std::shared_ptr<service::ExtensionStream> stream;
    // The device holds the way back to its source; the device source owns this stream source, so
    // this reference does not form an ownership cycle through the source.
    const std::shared_ptr<service::ExtensionDevice> device;

  private:
    void setActiveFormatIndex(int64_t value);
    OrvaneCameraExtensionDeviceSource& deviceSourceOrDie() const;

    const service::ExtensionStreamFormatRef _streamFormat;
    int64_t activeFormatIndex = 0;
};

}  // namespace orvane
