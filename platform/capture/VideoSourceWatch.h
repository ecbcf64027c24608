#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/pipewire/PipeWireHandle.h"

namespace orvane::capture {

// A Video/Source node in the registry, with the properties the registry announced and, when
// asked for, the node's full properties.
struct VideoSourceNode {
    uint32_t id = 0;
    uint64_t serial = 0;
    std::map<std::string, std::string> properties;
};

// With the connection's lock held while it is made, used and destroyed: a registry of the
// connection that calls `added` for every Video/Source node global, those already there first, and
// `removed` for every global that goes (any global: the caller knows its ids). Both run on the
// loop's thread with the lock held. registry() is null when none could be had.
class VideoSourceWatch {
  public:
    struct Events {
        std::function<void(uint32_t id, uint64_t serial, const spa_dict* props)> added;
        std::function<void(uint32_t id)> removed;
    };

    VideoSourceWatch(PipeWireConnection& connection, Events events)
        REQUIRES(connection.threadLoop());
    VideoSourceWatch(const VideoSourceWatch&) = delete;
    VideoSourceWatch& operator=(const VideoSourceWatch&) = delete;

    pw_registry* registry() const { return _registry.get(); }

  private:
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);

    const Events _events;
    pw_registry_events _registryEvents{};
    pipewire::PipeWireRegistry _registry;
};

// Which properties a listing reads: those the registry announced, or the node's full properties
// as well (device bus, form factor...), which costs a bind and a second round trip.
enum class NodeProperties { Announced, Full };

// With the connection's lock held: the Video/Source nodes present now, in the daemon's announcement
// order. Empty on timeout or a broken connection.
std::vector<VideoSourceNode> listVideoSourcesLocked(PipeWireConnection& connection,
                                                    NodeProperties properties,
                                                    std::chrono::milliseconds timeout)
    REQUIRES(connection.threadLoop());

}  // namespace orvane::capture
