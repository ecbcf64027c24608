#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"

namespace orvane::capture {

// The cameras present at the moment of creation, of the requested types, as an ordered list.
//
// Cameras are PipeWire's Video/Source nodes (real cameras appear there through WirePlumber's
// V4L2 and libcamera monitors). The list is read from the registry after a round trip, so it is
// complete, and is ordered by node serial: the order in which the nodes appeared, the same on
// every call while the cameras stay, so "the first camera" names the same one each time.
// No daemon, or one that does not answer within a second or two: an empty list.
//
// Threads: any; creation blocks while the registry is read.
class CaptureDeviceDiscoverySession {
  public:
    static std::unique_ptr<CaptureDeviceDiscoverySession> discoverySession(
        const std::vector<CaptureDeviceType>& deviceTypes, MediaType mediaType,
        CaptureDevicePosition position);

    const std::vector<CaptureDeviceRef>& devices() const { return _devices; }

  private:
    explicit CaptureDeviceDiscoverySession(std::vector<CaptureDeviceRef> devices)
        : _devices(std::move(devices)) {}

    std::vector<CaptureDeviceRef> _devices;
};

// Test seam: while one exists, discovery lists these devices (filtered by type like real ones)
// instead of asking PipeWire. One at a time.
class ScopedCaptureDeviceListOverride {
  public:
    explicit ScopedCaptureDeviceListOverride(std::vector<CaptureDeviceRef> devices);
    ~ScopedCaptureDeviceListOverride();
    ScopedCaptureDeviceListOverride(const ScopedCaptureDeviceListOverride&) = delete;
    ScopedCaptureDeviceListOverride& operator=(const ScopedCaptureDeviceListOverride&) = delete;
};

}  // namespace orvane::capture
