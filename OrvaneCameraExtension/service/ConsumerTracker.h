#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionSources.h"

namespace orvane::service {

// Who is watching the camera, worked out from what the PipeWire registry announces: a consumer
// is a node linked to one of our nodes. Its first link connects it, the removal of its last link
// disconnects it, and it is named after the application that owns the node (the client's
// application name and process), or after the node when the daemon did not say.
//
// The registry's events arrive here already read out of their property dictionaries, so the
// tracker knows nothing of PipeWire. Each event that changes a consumer returns that consumer.
//
// Threads: owned by the PipeWire host and touched only with its thread loop's lock held.
class ConsumerTracker {
  public:
    // A node appeared: its node.name and the id of the client (connection) that made it.
    void nodeAnnounced(uint32_t nodeId, std::string name, std::optional<uint32_t> clientId);
    // A client connection appeared: its application.name, the process the daemon saw on the
    // socket (sec.pid) and the one the application claims (application.process.id).
    void clientAnnounced(uint32_t clientId, std::string applicationName,
                         std::optional<uint32_t> socketPid, std::optional<uint32_t> claimedPid);
    // A link from one of our nodes into `consumerNodeId` appeared. Returns the consumer when this
    // is its first link.
    std::optional<ExtensionClient> linkAdded(uint32_t linkId, uint32_t consumerNodeId);
    // Any global went away. Returns the consumer when this was its last link.
    std::optional<ExtensionClient> globalRemoved(uint32_t id);
    // The daemon is gone and everything it announced with it. Returns every consumer that was
    // connected, by node id.
    std::vector<ExtensionClient> dropAll();

    size_t consumerCount() const { return _consumers.size(); }

  private:
    struct Consumer {
        uint32_t links = 0;
        ExtensionClient client;
    };
    struct KnownNode {
        std::string name;
        std::optional<uint32_t> clientId;
    };

    ExtensionClient describeConsumer(uint32_t nodeId) const;

    // Consumer nodes linked to one of ours, by node id, and our links to them.
    std::map<uint32_t, Consumer> _consumers;
    std::map<uint32_t, uint32_t> _consumerLinks;  // link id -> consumer node id
    std::map<uint32_t, KnownNode> _knownNodes;
    std::map<uint32_t, ExtensionClient> _knownClients;
};

}  // namespace orvane::service
