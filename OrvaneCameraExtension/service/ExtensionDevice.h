#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "OrvaneCameraExtension/service/HostError.h"
#include "platform/util/Result.h"
#include "platform/util/Uuid.h"

namespace orvane::service {

// A published camera device and its streams. The device does not own its source; the source
// owns the device. Built on the main thread before the service starts; read-only afterwards.
class ExtensionDevice {
  public:
    static std::shared_ptr<ExtensionDevice> create(std::string localizedName, util::Uuid deviceID,
                                                   std::optional<std::string> legacyDeviceID,
                                                   ExtensionDeviceSource* source);

    // Refuses a null stream, a stream already added, or one whose ID the device already carries.
    util::Result<void, HostError> addStream(std::shared_ptr<ExtensionStream> stream);

    const std::string& localizedName() const { return _localizedName; }
    const util::Uuid& deviceID() const { return _deviceID; }
    const std::optional<std::string>& legacyDeviceID() const { return _legacyDeviceID; }
    ExtensionDeviceSource* source() const { return _source; }
    const std::vector<std::shared_ptr<ExtensionStream>>& streams() const { return _streams; }

    // Test seam: the next addStream() on any device fails with this error.
    static void failNextAddStreamForTesting(HostError error);

  private:
    ExtensionDevice(std::string localizedName, util::Uuid deviceID,
                    std::optional<std::string> legacyDeviceID, ExtensionDeviceSource* source)
        : _localizedName(std::move(localizedName)),
          _deviceID(deviceID),
          _legacyDeviceID(std::move(legacyDeviceID)),
          _source(source) {}

    const std::string _localizedName;
    const util::Uuid _deviceID;
    const std::optional<std::string> _legacyDeviceID;
    ExtensionDeviceSource* const _source;
    std::vector<std::shared_ptr<ExtensionStream>> _streams;
};

}  // namespace orvane::service
