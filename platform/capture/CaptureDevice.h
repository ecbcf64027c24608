#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/capture/CaptureTypes.h"

namespace orvane::capture {

// A camera as discovery found it: a PipeWire Video/Source node that is a camera. The record is a
// snapshot; the camera may be gone by the time a device input is made for it, which then fails.
class CaptureDevice {
  public:
    CaptureDevice(std::string localizedName, std::string uniqueID, uint64_t objectSerial,
                  CaptureDeviceType deviceType)
        : _localizedName(std::move(localizedName)),
          _uniqueID(std::move(uniqueID)),
          _objectSerial(objectSerial),
          _deviceType(deviceType) {}

    // What apps show: the node's description (its nick or name when it has none).
    const std::string& localizedName() const { return _localizedName; }
    // The node name, stable across reconnections of the same camera.
    const std::string& uniqueID() const { return _uniqueID; }
    // The node's serial: unique for the daemon's lifetime, never reused, so a capture stream
    // aimed at it never reaches a different camera that took the same node id.
    uint64_t objectSerial() const { return _objectSerial; }
    CaptureDeviceType deviceType() const { return _deviceType; }

    // Camera access. Outside a sandbox every camera PipeWire lists may be opened, so the status
    // is authorised and a request completes at once with a grant; a portal-backed check would
    // answer here instead.
    static CameraAccess cameraAccessForMediaType(MediaType mediaType);
    // Calls `completion` with the answer, perhaps on another thread.
    static void requestAccessForMediaType(MediaType mediaType,
                                          std::function<void(bool)> completion);

  private:
    std::string _localizedName;
    std::string _uniqueID;
    uint64_t _objectSerial;
    CaptureDeviceType _deviceType;
};

using CaptureDeviceRef = std::shared_ptr<const CaptureDevice>;

// Whether a Video/Source node is a camera: a camera device of PipeWire's session manager (its
// V4L2 and libcamera devices, named by `device.api`) or a node that calls itself one (`media.role`
// "Camera"). Screen casts and other programs' video outputs are Video/Source nodes too, and are
// never a picture of the user.
bool isCameraNode(const std::map<std::string, std::string>& properties);

// Keeps the V4L2 device at `path` out of every later discovery, whatever PipeWire's session
// manager makes of it: the camera's own V4L2 output, which shown as the webcam would feed the
// camera its own frames. A node is that device when its "api.v4l2.path" is `path`.
void excludeVideoDeviceFromCapture(std::string path);
bool isExcludedFromCapture(const std::map<std::string, std::string>& properties);

// The device type that a camera node's properties describe (see CaptureDeviceType).
CaptureDeviceType deviceTypeForNodeProperties(const std::map<std::string, std::string>& properties);

// The name apps show for a node: node.description, else node.nick, else node.name.
std::string displayNameForNodeProperties(const std::map<std::string, std::string>& properties);

}  // namespace orvane::capture
