// Webcam capture: which real camera the virtual camera shows.

#include <string_view>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"

namespace orvane {

capture::CaptureDeviceRef OrvaneCameraExtensionDeviceSource::preferredCamera() {
    // Built-in cameras always; external and phone/network cameras too. Linux has no system
    // version that would keep those from being used, so every camera PipeWire lists qualifies.
    const std::vector<capture::CaptureDeviceType> deviceTypes{
        capture::CaptureDeviceType::BuiltInWideAngleCamera,
        capture::CaptureDeviceType::External,
        capture::CaptureDeviceType::ContinuityCamera,
    };
    auto discovery = capture::CaptureDeviceDiscoverySession::discoverySession(
        deviceTypes, capture::MediaType::Video, capture::CaptureDevicePosition::Unspecified);

    // The first camera in discovery's order wins, unless it is this virtual camera (or another
    // instance of it): showing our own output as our picture would feed it back forever.
    for (const auto& candidate : discovery->devices()) {
        if (std::string_view(candidate->localizedName()).find(kDeviceLocalizedName) !=
            std::string_view::npos) {
            continue;
        }
        return candidate;
    }
    return nullptr;
}

}  // namespace orvane
