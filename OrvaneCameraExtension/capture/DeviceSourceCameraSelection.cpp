// Webcam capture: which real camera the virtual camera shows.

#include <algorithm>
#include <string_view>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"

namespace orvane {

capture::CaptureDeviceRef OrvaneCameraExtensionDeviceSource::preferredCamera() {
    auto cameras = camerasInChoiceOrder(_preferredCameraName);
    return cameras.empty() ? nullptr : cameras.front();
}

std::vector<capture::CaptureDeviceRef> OrvaneCameraExtensionDeviceSource::camerasInChoiceOrder(
    const std::string& preferredName) {
    // Built-in cameras always; external and phone/network cameras too. Linux has no system
    // version that would keep those from being used, so every camera PipeWire lists qualifies.
    const std::vector<capture::CaptureDeviceType> deviceTypes{
        capture::CaptureDeviceType::Internal,
        capture::CaptureDeviceType::External,
        capture::CaptureDeviceType::Network,
    };
    auto discovery = capture::CaptureDeviceDiscoverySession::discoverySession(
        deviceTypes, capture::MediaType::Video, capture::CaptureDevicePosition::Unspecified);

    // Discovery's order, without this virtual camera (or another instance of it): showing our
    // own output as our picture would feed it back forever.
    std::vector<capture::CaptureDeviceRef> cameras;
    for (const auto& candidate : discovery->devices()) {
        if (std::string_view(candidate->localizedName()).find(kDeviceLocalizedName) ==
            std::string_view::npos) {
            cameras.push_back(candidate);
        }
    }
    // The camera the user named goes first while it is there; the others keep their order.
    if (!preferredName.empty()) {
        auto named = std::find_if(cameras.begin(), cameras.end(), [&](const auto& camera) {
            return namesCamera(*camera, preferredName);
        });
        std::rotate(cameras.begin(), named, named == cameras.end() ? named : std::next(named));
    }
    return cameras;
}

bool OrvaneCameraExtensionDeviceSource::namesCamera(const capture::CaptureDevice& camera,
                                                    const std::string& name) {
    return !name.empty() && (camera.uniqueID() == name || camera.localizedName() == name);
}

void OrvaneCameraExtensionDeviceSource::setPreferredCameraName(std::string name) {
    std::weak_ptr<OrvaneCameraExtensionDeviceSource> weakSelf = weak_from_this();
    _captureQueue->async([weakSelf, name = std::move(name)] {
        if (auto self = weakSelf.lock()) {
            self->_preferredCameraName = name;
        }
    });
}

}  // namespace orvane
