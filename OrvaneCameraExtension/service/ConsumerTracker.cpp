/*
 * Keeps a reference count of links per consumer node and reports a consumer when its count leaves
 * zero and when it returns there. Announced nodes and clients are stored only to describe a
 * consumer. linkAdded() takes that description once, at the first link, and globalRemoved() or
 * dropAll() hands the stored copy back. The node and its client therefore have to be announced
 * before the link for the name and process to be filled in.
 */
#include "OrvaneCameraExtension/service/ConsumerTracker.h"

namespace orvane::service {

void ConsumerTracker::nodeAnnounced(uint32_t nodeId, std::string name,
                                    std::optional<uint32_t> clientId) {
    _knownNodes[nodeId] = KnownNode{std::move(name), clientId};
}

void ConsumerTracker::clientAnnounced(uint32_t clientId, std::string applicationName,
                                      std::optional<uint32_t> socketPid,
                                      std::optional<uint32_t> claimedPid) {
    ExtensionClient client;
    client.clientID = clientId;
    client.name = std::move(applicationName);
    // The process as the daemon saw it on the socket, else as the application says.
    const auto pid = socketPid ? socketPid : claimedPid;
    // A pid of 0 means that neither source gave one.
    client.pid = pid ? int32_t(*pid) : 0;
    _knownClients[clientId] = std::move(client);
}

std::optional<ExtensionClient> ConsumerTracker::linkAdded(uint32_t linkId,
                                                          uint32_t consumerNodeId) {
    _consumerLinks[linkId] = consumerNodeId;
    Consumer& consumer = _consumers[consumerNodeId];
    // The lookup above creates a missing entry with 0 links, so only the first link gets past this
    // test; a second one finds 1 and reports nothing.
    if (consumer.links++ > 0) {
        return std::nullopt;
    }
    consumer.client = describeConsumer(consumerNodeId);
    return consumer.client;
}

std::optional<ExtensionClient> ConsumerTracker::globalRemoved(uint32_t id) {
    // The caller does not say what kind of global the id was, so each map is tried; erasing an
    // absent key does nothing. Removing a node leaves its consumer connected until its links go
    // too.
    _knownNodes.erase(id);
    _knownClients.erase(id);
    auto link = _consumerLinks.find(id);
    if (link == _consumerLinks.end()) {
        return std::nullopt;
    }
    const uint32_t consumerNodeId = link->second;
    _consumerLinks.erase(link);
    auto consumer = _consumers.find(consumerNodeId);
    // The count drops inside the condition: with two links, the first removal leaves 1 and stays
    // quiet, the second reaches 0 and reports the consumer.
    if (consumer == _consumers.end() || --consumer->second.links > 0) {
        return std::nullopt;
    }
    ExtensionClient gone = std::move(consumer->second.client);
    _consumers.erase(consumer);
    return gone;
}

std::vector<ExtensionClient> ConsumerTracker::dropAll() {
    std::vector<ExtensionClient> gone;
    for (auto& [nodeId, consumer] : _consumers) {
        (void)nodeId;
        gone.push_back(std::move(consumer.client));
    }
    _consumers.clear();
    _consumerLinks.clear();
    _knownNodes.clear();
    _knownClients.clear();
    return gone;
}

// A consumer is identified by its node; its name and process are those of the application that
// owns the node, or the node's name when PipeWire did not tell.
ExtensionClient ConsumerTracker::describeConsumer(uint32_t nodeId) const {
    ExtensionClient client{nodeId, "", 0};
    auto node = _knownNodes.find(nodeId);
    if (node == _knownNodes.end()) {
        return client;
    }
    client.name = node->second.name;
    if (node->second.clientId) {
        if (auto app = _knownClients.find(*node->second.clientId); app != _knownClients.end()) {
            // An application without a name keeps the node's name, but its process is still used.
            if (!app->second.name.empty()) {
                client.name = app->second.name;
            }
            client.pid = app->second.pid;
        }
    }
    return client;
}

}  // namespace orvane::service
