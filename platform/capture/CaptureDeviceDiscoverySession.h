#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"

namespace orvane::capture {

// The cameras present at the moment of creation, of the requested types, as an ordered list.
//
// Cameras are PipeWire's Video/Source nodes that are cameras (isCameraNode: real cameras appear
// there through WirePlumber's V4L2 and libcamera monitors); screen casts and other programs'
// video outputs are passed over. The list is read from the registry after a round trip, so it is
// complete, and is ordered by node serial: the order in which the nodes appeared, the same on
// every call while the cameras stay, so "the first camera" names the same one each time.
// No daemon, or one that does not answer within a second or two: an empty list; when the
// connection itself could not be made (no daemon, no descriptor left), listError says why.
//
// Threads: any; creation blocks while the registry is read.
class CaptureDeviceDiscoverySession {
  public:
    static std::unique_ptr<CaptureDeviceDiscoverySession> discoverySession(
        const std::vector<CaptureDeviceType>& deviceTypes, MediaType mediaType,
        CaptureDevicePosition position);

    const std::vector<CaptureDeviceRef>& devices() const { return _devices; }
    // Why the list could not be read: then devices() is empty without saying there is no camera.
    const std::optional<CaptureError>& listError() const { return _listError; }

  private:
    CaptureDeviceDiscoverySession(std::vector<CaptureDeviceRef> devices,
                                  std::optional<CaptureError> listError)
        : _devices(std::move(devices)), _listError(std::move(listError)) {}

    std::vector<CaptureDeviceRef> _devices;
    std::optional<CaptureError> _listError;
};

// Test seam: while one exists, discovery lists these devices (filtered by type like real ones)
// instead of asking PipeWire, with `listError` as the reason the list could not be read. One at a
// time.
class ScopedCaptureDeviceListOverride {
  public:
    explicit ScopedCaptureDeviceListOverride(std::vector<CaptureDeviceRef> devices,
                                             std::optional<CaptureError> listError = std::nullopt);
    ~ScopedCaptureDeviceListOverride();
    ScopedCaptureDeviceListOverride(const ScopedCaptureDeviceListOverride&) = delete;
    ScopedCaptureDeviceListOverride& operator=(const ScopedCaptureDeviceListOverride&) = delete;
};

// Test seam one step further down: while one exists, discovery reads these Video/Source nodes'
// properties instead of PipeWire's registry and makes its devices from them as from real nodes.
// A node's "object.serial" orders it; without one, the position in the list does. One at a time,
// and not together with a ScopedCaptureDeviceListOverride.
class ScopedVideoSourceNodesOverride {
  public:
    explicit ScopedVideoSourceNodesOverride(
        std::vector<std::map<std::string, std::string>> nodeProperties);
    ~ScopedVideoSourceNodesOverride();
    ScopedVideoSourceNodesOverride(const ScopedVideoSourceNodesOverride&) = delete;
    ScopedVideoSourceNodesOverride& operator=(const ScopedVideoSourceNodesOverride&) = delete;
};

}  // namespace orvane::capture
