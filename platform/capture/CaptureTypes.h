#pragma once

#include <cstdint>
#include <string>

namespace orvane::capture {

// The kind of media a device delivers; cameras deliver video.
enum class MediaType { Video };

// Where a camera faces. Unspecified matches cameras of every position.
enum class CaptureDevicePosition { Unspecified = 0, Back = 1, Front = 2 };

// What kind of camera a device is, as far as its PipeWire node's properties tell:
//   Internal  the machine's own camera: form factor "internal", a PCI or platform bus (laptop
//             cameras behind an IPU, SoC cameras), or a libcamera camera located at the front or
//             back;
//   External  a USB webcam and any other camera PipeWire lists (a capture card, a program that
//             publishes itself as a camera), the default;
//   Network   a camera reached over a network or a phone used as a webcam, when the node says so
//             (bus "network", form factor "phone" or "handset").
enum class CaptureDeviceType { Internal, External, Network };

// Whether this process may open cameras: Granted outside a sandbox (CaptureDevice says why); a
// check through the camera portal would answer NotAsked until the user was asked, and Denied
// when the user refused. The capture start asks when it is NotAsked.
enum class CameraAccess { NotAsked, Denied, Granted };

// The picture size a session asks its camera for: the camera's own default, or 1280x720 where the
// camera offers it (its default otherwise).
enum class CaptureSize { CameraDefault, Prefer1280x720 };

// The size Prefer1280x720 asks for, and the one a stream suggests when nothing is fixed.
struct CapturePictureSize {
    uint32_t width;
    uint32_t height;
};
inline constexpr CapturePictureSize k1280x720Size{1280, 720};

// A failure the capture layer reports to its caller, with a text fit for the log.
struct CaptureError {
    std::string localizedDescription;
};

}  // namespace orvane::capture
