/*
 * Prints a two-part report to standard output: first the caption state, taken from the caption
 * files through a store that reads them once, then the camera's state, taken from the PipeWire
 * registry. The two parts share no data. The PipeWire part first collects nodes and links through
 * a registry callback and interprets them only after the listener is gone. The exit status of a
 * full run comes from the PipeWire part alone, so a refused caption or image does not change it.
 */
#include "tools/CaptionStatus.h"

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/util/PrintableText.h"

namespace orvane::tools {

namespace {

using namespace std::chrono_literals;

// A PipeWire that takes the connection but does not answer (a stopped daemon) is given this long.
constexpr std::chrono::seconds kPipeWireTimeout{3};

// Escaping keeps a caption that contains a newline or an escape sequence on one output line, where
// it cannot act on the terminal.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    out += util::withControlCharactersEscaped(text);
    out += '"';
    return out;
}

void printCaption() {
    // Read once, as the camera would read them on its next notification.
    const auto store = CaptionStore::create(CaptionUpdates::ReadOnce);
    const CaptionSnapshot now = store->snapshot();
    const CaptionStore::FilesRead& read = store->lastRead();
    if (read.captionRefused) {
        // The camera took it once or never: either way it keeps what it has, and the image file
        // is not looked at.
        std::printf(
            "caption: %s is refused (%s); the camera keeps showing the caption and overlay "
            "image it last accepted\n",
            captions::kCaptionFileName, read.captionRefused->c_str());
        return;
    }
    // Three cases are kept apart: no caption at all, a caption that is switched off (its text is
    // not printed), and an active one.
    if (!now.caption) {
        std::printf("caption: none published\n");
    } else if (!now.caption->active) {
        std::printf("caption: off\n");
    } else {
        const auto& caption = *now.caption;
        std::string details = caption.isPartial ? "partial" : "final";
        if (caption.utteranceId) {
            details += ", utterance ";
            details += quoted(*caption.utteranceId);
        }
        // A partial caption "Hello" with utterance a-1 prints as: caption: "Hello" (partial,
        // utterance "a-1").
        std::printf("caption: %s (%s)\n", quoted(caption.text).c_str(), details.c_str());
    }
    // An image can be present without any caption, so the caption is tested for presence before
    // its active flag is read.
    if (now.overlayImage) {
        std::printf("overlay image: %zux%zu%s\n", now.overlayImage->width(),
                    now.overlayImage->height(),
                    now.caption && now.caption->active ? ", shown in place of the caption bar"
                                                       : ", not shown while the caption is off");
    } else if (read.imageRefused) {
        std::printf("overlay image: %s is refused (%s); no overlay image is shown\n",
                    captions::kOverlayImageFileName, read.imageRefused->c_str());
    } else {
        std::printf("overlay image: none\n");
    }
}

// The nodes and links of the user's PipeWire, as the registry announces them.
struct Graph {
    struct Node {
        std::string name;
        std::string description;
        std::string application;
    };
    // Keyed by the registry's global id, the same number that a link's properties use to name its
    // two ends.
    std::map<uint32_t, Node> nodes;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // output node, input node
    spa_hook listener{};

    // A missing dictionary and a missing key both give an empty string, so callers have only one
    // case to test.
    static std::string lookup(const spa_dict* props, const char* key) {
        const char* value = props ? spa_dict_lookup(props, key) : nullptr;
        return value ? value : "";
    }

    // PipeWire calls this once for each object it announces; data is the Graph given to
    // pw_registry_add_listener. Objects other than nodes and links are ignored.
    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* graph = static_cast<Graph*>(data);
        if (!type) {
            return;
        }
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            graph->nodes[id] = {lookup(props, PW_KEY_NODE_NAME),
                                lookup(props, PW_KEY_NODE_DESCRIPTION),
                                lookup(props, PW_KEY_APP_NAME)};
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
            const std::string out = lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            const std::string in = lookup(props, PW_KEY_LINK_INPUT_NODE);
            // std::stoul throws on an empty string, and an exception must not travel through
            // PipeWire's C code, so a link lacking either end is dropped.
            if (!out.empty() && !in.empty()) {
                graph->links.emplace_back(uint32_t(std::stoul(out)), uint32_t(std::stoul(in)));
            }
        }
    }

    static constexpr pw_registry_events kEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        return events;
    }();
};

// How a consumer is named to the user: its application, else its description or node name.
std::string consumerName(const Graph::Node& node) {
    // The first non-empty name wins: with no application, a description "Viewer" is used even if
    // the node name is set.
    for (const std::string* name : {&node.application, &node.description, &node.name}) {
        if (!name->empty()) {
            return util::withControlCharactersEscaped(*name);
        }
    }
    return "an unnamed client";
}

// Returns 1 only when PipeWire gives no usable answer; a camera that is not running is a valid
// finding and returns 0.
int printCamera() {
    auto connection = pipewire::PipeWireConnection::open("orvane-caption-status");
    if (!connection) {
        std::printf("camera: unknown, PipeWire cannot be reached at %s\n",
                    pipewire::PipeWireConnection::socketPath().c_str());
        return 1;
    }
    Graph graph;
    bool complete = false;
    {
        // PipeWire objects may be used outside the loop's own thread only while its lock is held.
        // The block ends the lock before the graph is evaluated.
        pipewire::PipeWireConnection::Lock lock((*connection)->threadLoop());
        auto* registry = pw_core_get_registry((*connection)->core(), PW_VERSION_REGISTRY, 0);
        if (registry) {
            pw_registry_add_listener(registry, &graph.listener, &Graph::kEvents, &graph);
            // The registry announces existing objects before the server answers the round trip, so
            // true means the graph is filled. On a timeout it may be partial and is not used.
            complete = (*connection)->roundTrip(kPipeWireTimeout);
            // The hook and the callback's data both live in the local graph, so the listener has
            // to go before graph does, also after a timeout, when announcements could still
            // arrive.
            spa_hook_remove(&graph.listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
    }
    if (!complete) {
        std::printf("camera: unknown, PipeWire at %s did not answer within %lld s\n",
                    pipewire::PipeWireConnection::socketPath().c_str(),
                    static_cast<long long>(kPipeWireTimeout.count()));
        return 1;
    }
    // Ids are visited in ascending order and the first matching node ends the search, so at most
    // one camera is reported.
    for (const auto& [id, node] : graph.nodes) {
        if (!node.name.starts_with("orvane_camera.")) {
            continue;
        }
        std::vector<std::string> consumers;
        // Links are resolved here rather than in the callback, so it does not matter whether a
        // link or its nodes were announced first. With the camera as node 42, a link {42, 57} and
        // node 57's application "Viewer", the entry is "Viewer (node 57)". A link to a node that
        // was not announced is skipped.
        for (const auto& [out, in] : graph.links) {
            const auto consumer = graph.nodes.find(in);
            if (out == id && consumer != graph.nodes.end()) {
                consumers.push_back(consumerName(consumer->second) + " (node " +
                                    std::to_string(in) + ")");
            }
        }
        std::printf("camera: running as PipeWire node %u (%s)\n", id, node.name.c_str());
        if (consumers.empty()) {
            std::printf("streaming to: nobody\n");
        }
        for (const auto& consumer : consumers) {
            std::printf("streaming to: %s\n", consumer.c_str());
        }
        return 0;
    }
    std::printf("camera: not running in this PipeWire session\n");
    return 0;
}

}  // namespace

int printCaptionStatus() {
    // Without the runtime folder there is neither a caption to read nor, usually, a PipeWire to
    // ask: say what to do instead of "none published".
    if (!captions::sharedContainerDirectory()) {
        std::fprintf(stderr, "orvane-caption: %s\n", captions::kNoRuntimeDirectory);
        return 1;
    }
    printCaption();
    // Shows the caption part before the PipeWire query, which can wait for seconds, even when
    // standard output is a pipe and fully buffered.
    std::fflush(stdout);
    return printCamera();
}

}  // namespace orvane::tools
