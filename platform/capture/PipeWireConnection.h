#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureTypes.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvane::capture {

using PipeWireConnection = pipewire::PipeWireConnection;

// The capture layer's one connection to the daemon, shared by discovery, the device input and its
// stream: opened on first use, and again once the daemon it reached went away or the environment
// names another. Null and a description when the daemon cannot be reached.
//
// Threads: any.
std::shared_ptr<PipeWireConnection> captureConnection(CaptureError& error);

// A Video/Source node in the registry, with the properties the registry announced and, when
// asked for, the node's full properties.
struct VideoSourceNode {
    uint32_t id = 0;
    uint64_t serial = 0;
    std::map<std::string, std::string> properties;
};

// With the connection's lock held: the Video/Source nodes present now, in the daemon's announcement
// order. `withDetails` binds each node to read its full properties (device bus, form factor...).
// Empty on timeout or a broken connection.
std::vector<VideoSourceNode> listVideoSourcesLocked(PipeWireConnection& connection,
                                                    bool withDetails,
                                                    std::chrono::milliseconds timeout)
    REQUIRES(connection.threadLoop());

}  // namespace orvane::capture
