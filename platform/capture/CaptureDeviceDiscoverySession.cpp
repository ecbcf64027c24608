/*
 * Builds the camera list in stages: nodes are read, sorted by serial, reduced to cameras that are
 * not excluded, made into devices and then filtered by the requested types. A failure to connect
 * travels beside the list as an error instead of ending the call. Test overrides can replace
 * either the nodes or the finished devices. They share one process-wide record under a mutex,
 * which each override object fills when made and clears when destroyed.
 */
#include "platform/capture/CaptureDeviceDiscoverySession.h"

#include <algorithm>
#include <cstdlib>

#include "platform/capture/VideoSourceWatch.h"
#include "platform/util/Mutex.h"

namespace orvane::capture {

namespace {

constexpr std::chrono::milliseconds kRegistryTimeout{1500};

struct Override {
    util::Mutex mutex;
    // The optional tells no override from an override with an empty list: the latter means no
    // cameras, and PipeWire is not asked.
    std::optional<std::vector<CaptureDeviceRef>> devices GUARDED_BY(mutex);
    std::optional<CaptureError> listError GUARDED_BY(mutex);
    std::optional<std::vector<VideoSourceNode>> nodes GUARDED_BY(mutex);
};

Override& deviceListOverride() {
    static Override instance;
    return instance;
}

std::vector<VideoSourceNode> presentNodes(std::optional<CaptureError>& listError) {
    {
        auto& o = deviceListOverride();
        util::MutexLocker guard(o.mutex);
        if (o.nodes) {
            return *o.nodes;
        }
    }
    // The override mutex was released with the block above, so it is not held while the connection
    // is made and the registry is read, which can block.
    auto connection = captureConnection();
    if (!connection) {
        listError = connection.error();
        return {};
    }
    PipeWireConnection& daemon = **connection;
    PipeWireConnection::Lock lock(daemon.threadLoop());
    return listVideoSourcesLocked(daemon, NodeProperties::Full, kRegistryTimeout);
}

std::vector<CaptureDeviceRef> presentDevices(std::optional<CaptureError>& listError) {
    {
        auto& o = deviceListOverride();
        util::MutexLocker guard(o.mutex);
        if (o.devices) {
            // The error is handed on whatever the list holds, so a test can give devices and an
            // error together.
            listError = o.listError;
            return *o.devices;
        }
    }
    auto nodes = presentNodes(listError);
    // Being stable, the sort keeps listing order for equal serials, which override nodes can have.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const auto& a, const auto& b) { return a.serial < b.serial; });
    std::vector<CaptureDeviceRef> devices;
    for (const auto& node : nodes) {
        if (!isCameraNode(node.properties) || isExcludedFromCapture(node.properties)) {
            continue;
        }
        // A camera without a node name is still listed, with an empty uniqueID.
        auto name = node.properties.find("node.name");
        devices.push_back(std::make_shared<const CaptureDevice>(
            displayNameForNodeProperties(node.properties),
            name == node.properties.end() ? std::string() : name->second, node.serial,
            deviceTypeForNodeProperties(node.properties)));
    }
    return devices;
}

}  // namespace

std::unique_ptr<CaptureDeviceDiscoverySession> CaptureDeviceDiscoverySession::discoverySession(
    const std::vector<CaptureDeviceType>& deviceTypes, MediaType, CaptureDevicePosition) {
    // PipeWire does not tell where a camera faces, so every position qualifies.
    std::vector<CaptureDeviceRef> matching;
    std::optional<CaptureError> listError;
    // This call fills listError, so the error may be moved into the session only after it. The
    // devices are moved out of a list that nothing else holds. An empty deviceTypes matches
    // nothing.
    for (auto& device : presentDevices(listError)) {
        if (std::find(deviceTypes.begin(), deviceTypes.end(), device->deviceType()) !=
            deviceTypes.end()) {
            matching.push_back(std::move(device));
        }
    }
    return std::unique_ptr<CaptureDeviceDiscoverySession>(
        new CaptureDeviceDiscoverySession(std::move(matching), std::move(listError)));
}

ScopedCaptureDeviceListOverride::ScopedCaptureDeviceListOverride(
    std::vector<CaptureDeviceRef> devices, std::optional<CaptureError> listError) {
    auto& o = deviceListOverride();
    util::MutexLocker guard(o.mutex);
    o.devices = std::move(devices);
    o.listError = std::move(listError);
}

ScopedCaptureDeviceListOverride::~ScopedCaptureDeviceListOverride() {
    auto& o = deviceListOverride();
    util::MutexLocker guard(o.mutex);
    o.devices.reset();
    o.listError.reset();
}

ScopedVideoSourceNodesOverride::ScopedVideoSourceNodesOverride(
    std::vector<std::map<std::string, std::string>> nodeProperties) {
    std::vector<VideoSourceNode> nodes;
    for (auto& properties : nodeProperties) {
        VideoSourceNode node;
        auto serial = properties.find("object.serial");
        // Without a serial the node gets its position counted from 1: with two nodes already
        // built, the third gets 3. Text that does not start with a number parses as 0 and sorts
        // first.
        node.serial = serial == properties.end()
                          ? nodes.size() + 1
                          : std::strtoull(serial->second.c_str(), nullptr, 10);
        // Moved only now, because the serial above is read from the same map.
        node.properties = std::move(properties);
        nodes.push_back(std::move(node));
    }
    auto& o = deviceListOverride();
    util::MutexLocker guard(o.mutex);
    o.nodes = std::move(nodes);
}

ScopedVideoSourceNodesOverride::~ScopedVideoSourceNodesOverride() {
    auto& o = deviceListOverride();
    util::MutexLocker guard(o.mutex);
    o.nodes.reset();
}

}  // namespace orvane::capture
