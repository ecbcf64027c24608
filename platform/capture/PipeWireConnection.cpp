/*
 * Keeps one PipeWire connection for the callers in this process and lists the daemon's
 * Video/Source nodes over a connection. captureConnection() hands out the shared connection and
 * opens another when the socket path changed or the old one broke. listVideoSourcesLocked()
 * registers a Listing on its stack as the callbacks' data; the registry and node callbacks fill it
 * during the round trips, and the nodes still present are copied out. The caller holds the loop's
 * lock throughout that listing.
 */
#include "platform/capture/PipeWireConnection.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/util/Mutex.h"

namespace orvane::capture {

// Takes the mutex first and the loop's lock second, so a caller must not already hold the loop's
// lock: the reverse order could deadlock. `error` is written only on failure.
std::shared_ptr<PipeWireConnection> captureConnection(CaptureError& error) {
    static Mutex mutex;
    static std::shared_ptr<PipeWireConnection> shared GUARDED_BY(mutex);
    static std::string sharedSocket GUARDED_BY(mutex);

    // Held while opening too, so two simultaneous callers cannot each open a connection.
    MutexLocker guard(mutex);
    const std::string socket = PipeWireConnection::socketPath();
    if (shared && sharedSocket == socket) {
        // The lock's scope ends before the reset below, which may destroy the connection and with
        // it the loop being locked.
        PipeWireConnection::Lock lock(shared->threadLoop());
        if (!shared->broken()) {
            return shared;
        }
    }
    // Drops only this reference; users of the old connection keep it alive. If opening fails,
    // `shared` stays null and the next call tries again.
    shared.reset();
    PipeWireConnection::Failure failure;
    std::unique_ptr<PipeWireConnection> opened =
        PipeWireConnection::open("orvane-capture", failure);
    if (!opened) {
        switch (failure.step) {
            case PipeWireConnection::Step::ThreadLoop:
            case PipeWireConnection::Step::StartLoop:
                error.localizedDescription = "Cannot start the PipeWire thread loop";
                break;
            case PipeWireConnection::Step::Context:
                error.localizedDescription = "Cannot create the PipeWire context";
                break;
            case PipeWireConnection::Step::Connect:
                error.localizedDescription =
                    std::string("Cannot connect to the PipeWire daemon: ") +
                    std::strerror(failure.errorNumber);
                break;
        }
        return nullptr;
    }
    shared = std::move(opened);
    sharedSocket = socket;
    return shared;
}

namespace {

// `nodes` and `removed` run in parallel, and Bound::index points into them. Entries are therefore
// flagged as removed, not erased, which would shift the indexes.
struct Listing {
    // Allocated one by one because PipeWire links the listener hook by address, so it cannot move
    // when the `bound` vector grows. The node is kept as an index since `nodes` may reallocate.
    struct Bound {
        size_t index;
        pw_proxy* proxy;
        spa_hook listener;
        Listing* owner;
    };

    PipeWireConnection* connection = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    bool withDetails = false;
    std::vector<VideoSourceNode> nodes;
    std::vector<bool> removed;
    std::vector<std::unique_ptr<Bound>> bound;

    static void copyDict(const spa_dict* dict, std::map<std::string, std::string>& into) {
        if (!dict) {
            return;
        }
        const spa_dict_item* item;
        spa_dict_for_each(item, dict) {
            if (item->key && item->value) {
                into[item->key] = item->value;
            }
        }
    }

    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* b = static_cast<Bound*>(data);
        // The properties are read only when the mask marks them. They are merged over those the
        // registry announced: equal keys are overwritten, others stay.
        if (info && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) {
            copyDict(info->props, b->owner->nodes[b->index].properties);
        }
    }

    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* self = static_cast<Listing*>(data);
        if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) {
            return;
        }
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (!mediaClass || std::strcmp(mediaClass, "Video/Source") != 0) {
            return;
        }
        VideoSourceNode node;
        node.id = id;
        // A node without a serial property keeps serial 0.
        if (const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL)) {
            node.serial = std::strtoull(serial, nullptr, 10);
        }
        copyDict(props, node.properties);
        self->nodes.push_back(std::move(node));
        self->removed.push_back(false);
        if (self->withDetails) {
            auto* proxy = static_cast<pw_proxy*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (proxy) {
                // The index is that of the node just pushed, so binding has to follow the push.
                // When binding fails, the node stays listed with its registry properties alone.
                auto b = std::make_unique<Bound>(Bound{self->nodes.size() - 1, proxy, {}, self});
                pw_proxy_add_object_listener(proxy, &b->listener, &kNodeEvents, b.get());
                self->bound.push_back(std::move(b));
            }
        }
    }

    static void onGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<Listing*>(data);
        // The ids of other kinds of globals arrive here too and match nothing. The scan does not
        // stop at a match, as a reused id can occur twice.
        for (size_t i = 0; i < self->nodes.size(); ++i) {
            if (self->nodes[i].id == id) {
                self->removed[i] = true;
            }
        }
    }

    // Static because PipeWire keeps a pointer to the table for as long as the listener is
    // attached.
    static constexpr pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = onGlobal;
        events.global_remove = onGlobalRemove;
        return events;
    }();
    static constexpr pw_node_events kNodeEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = onNodeInfo;
        return events;
    }();

    // Needs the loop's lock, and runs on each return of listVideoSourcesLocked(), timeouts
    // included. Hooks are unlinked before their proxies are destroyed, so that nothing still
    // refers to this stack object.
    ~Listing() {
        for (auto& b : bound) {
            spa_hook_remove(&b->listener);
            pw_proxy_destroy(b->proxy);
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
    }
};

}  // namespace

std::vector<VideoSourceNode> listVideoSourcesLocked(PipeWireConnection& connection,
                                                    bool withDetails,
                                                    std::chrono::milliseconds timeout) {
    Listing listing;
    listing.connection = &connection;
    listing.withDetails = withDetails;
    if (!connection.core()) {
        return {};
    }
    listing.registry = pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0);
    if (!listing.registry) {
        return {};
    }
    pw_registry_add_listener(listing.registry, &listing.registryListener, &Listing::kRegistryEvents,
                             &listing);
    // The first round trip brings every global; the second the info of the nodes bound meanwhile.
    if (!connection.roundTrip(timeout) || (withDetails && !connection.roundTrip(timeout))) {
        // Partial results are discarded, so a failed round trip looks to the caller like having no
        // cameras.
        return {};
    }
    // Keeps the order of announcement: of nodes A, B and C with B removed, A and C are returned.
    std::vector<VideoSourceNode> present;
    for (size_t i = 0; i < listing.nodes.size(); ++i) {
        if (!listing.removed[i]) {
            present.push_back(listing.nodes[i]);
        }
    }
    return present;
}

}  // namespace orvane::capture
