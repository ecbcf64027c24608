/*
 * Answers discovery's questions about a PipeWire node from its string properties: whether it is a
 * camera, whether it has been excluded, which type it gets and what name it shows. A shared lookup
 * makes a missing key read as an empty string. The one shared state is a process-wide set of
 * excluded V4L2 paths, guarded by its own mutex, which grows and is never cleared. Camera access
 * is granted without consulting anything.
 */
#include "platform/capture/CaptureDevice.h"

#include <set>
#include <string_view>

#include "platform/util/Mutex.h"

namespace orvane::capture {

namespace {

// The view points into the map's own string, so it must not outlive the map or a change to that
// entry.
std::string_view lookup(const std::map<std::string, std::string>& properties, const char* key) {
    auto it = properties.find(key);
    return it == properties.end() ? std::string_view{} : std::string_view(it->second);
}

struct ExcludedDevices {
    util::Mutex mutex;
    // The transparent comparator lets find() take a string_view without building a string.
    std::set<std::string, std::less<>> paths GUARDED_BY(mutex);
};

ExcludedDevices& excludedDevices() {
    static ExcludedDevices instance;
    return instance;
}

}  // namespace

void excludeVideoDeviceFromCapture(std::string path) {
    auto& excluded = excludedDevices();
    util::MutexLocker guard(excluded.mutex);
    excluded.paths.insert(std::move(path));
}

bool isExcludedFromCapture(const std::map<std::string, std::string>& properties) {
    const auto path = lookup(properties, "api.v4l2.path");
    if (path.empty()) {
        return false;
    }
    auto& excluded = excludedDevices();
    util::MutexLocker guard(excluded.mutex);
    return excluded.paths.find(path) != excluded.paths.end();
}

CameraAccess CaptureDevice::cameraAccessForMediaType(MediaType) {
    return CameraAccess::Granted;
}

// The completion runs on the caller's thread before this returns, so the caller must not hold a
// lock that it takes.
void CaptureDevice::requestAccessForMediaType(MediaType, std::function<void(bool)> completion) {
    if (completion) {
        completion(true);
    }
}

bool isCameraNode(const std::map<std::string, std::string>& properties) {
    const auto api = lookup(properties, "device.api");
    return api == "v4l2" || api == "libcamera" || lookup(properties, "media.role") == "Camera";
}

CaptureDeviceType deviceTypeForNodeProperties(
    const std::map<std::string, std::string>& properties) {
    const auto formFactor = lookup(properties, "device.form-factor");
    const auto bus = lookup(properties, "device.bus");
    const auto busInfo = lookup(properties, "api.v4l2.cap.bus_info");
    const auto location = lookup(properties, "api.libcamera.location");

    // Tested before the internal rule, which would otherwise win: a "phone" with location "front"
    // is Network.
    if (bus == "network" || formFactor == "phone" || formFactor == "handset") {
        return CaptureDeviceType::Network;
    }
    if (formFactor == "internal" || bus == "pci" || bus == "platform" || location == "front" ||
        location == "back" || busInfo.starts_with("PCI:") || busInfo.starts_with("platform:")) {
        return CaptureDeviceType::Internal;
    }
    return CaptureDeviceType::External;
}

std::string displayNameForNodeProperties(const std::map<std::string, std::string>& properties) {
    for (const char* key : {"node.description", "node.nick", "node.name"}) {
        const auto value = lookup(properties, key);
        // An empty value counts as missing, so the next key is tried.
        if (!value.empty()) {
            return std::string(value);
        }
    }
    return {};
}

}  // namespace orvane::capture
