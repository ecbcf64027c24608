/*
 * Turns the announcements of a PipeWire registry into callbacks for camera nodes, and builds a
 * one-off listing on top of them. The watch filters what appears by type and media class and
 * passes on whatever goes. The listing gathers nodes through those callbacks, may bind them for
 * fuller properties, and waits on round trips while the events arrive. What the callbacks write to
 * must outlive the watch and the bound proxies.
 */
#include "platform/capture/VideoSourceWatch.h"

#include <pipewire/pipewire.h>

#include <cstring>

namespace orvane::capture {

// The listener is given the addresses of this object and of `_registryEvents`, so both must stay
// where they are while it is registered; the deleted copy operations, which also rule out moves,
// keep it so.
VideoSourceWatch::VideoSourceWatch(PipeWireConnection& connection, Events events)
    : _events(std::move(events)),
      _registry(pw_core_get_registry(connection.core(), PW_VERSION_REGISTRY, 0)) {
    _registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    _registryEvents.global = &VideoSourceWatch::onGlobal;
    _registryEvents.global_remove = &VideoSourceWatch::onGlobalRemove;
    if (_registry) {
        pw_registry_add_listener(_registry.get(), _registry.listener(), &_registryEvents, this);
    }
}

void VideoSourceWatch::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                const spa_dict* props) {
    auto* self = static_cast<VideoSourceWatch*>(data);
    if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) {
        return;
    }
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (!mediaClass || std::strcmp(mediaClass, "Video/Source") != 0) {
        return;
    }
    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
    // A node without a serial is reported with 0, so 0 means unknown here.
    if (self->_events.added) {
        self->_events.added(id, serial ? std::strtoull(serial, nullptr, 10) : 0, props);
    }
}

void VideoSourceWatch::onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<VideoSourceWatch*>(data);
    // A removal carries only an id, with no type or properties to filter on, so it is passed on
    // for whatever kind of object went.
    if (self->_events.removed) {
        self->_events.removed(id);
    }
}

namespace {

// Binds each Video/Source node as the watch announces it, to read its full properties.
struct Details {
    // One bound node; kept at a stable address because its listener is registered with PipeWire.
    struct Bound {
        // A position rather than a pointer to the node: `nodes` may reallocate as more are
        // announced, which would leave a pointer dangling.
        size_t index = 0;
        std::vector<VideoSourceNode>* nodes = nullptr;
        pipewire::PipeWireProxy proxy;
    };

    // Holds the proxies until the listing ends; a proxy dropped before the second round trip would
    // never deliver its info.
    std::vector<std::unique_ptr<Bound>> bound;

    // Merges into what is there: a key seen again takes the new value, and keys missing from
    // `dict` stay. Full properties therefore overlay the announced ones.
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
        // An info event may report some other change, so the properties are read only when the
        // mask marks them.
        if (info && (info->change_mask & PW_NODE_CHANGE_MASK_PROPS)) {
            copyDict(info->props, (*b->nodes)[b->index].properties);
        }
    }

    // The listener keeps a pointer to this table, so it is static and shared by the bindings.
    static constexpr pw_node_events kNodeEvents = [] {
        pw_node_events events{};
        events.version = PW_VERSION_NODE_EVENTS;
        events.info = onNodeInfo;
        return events;
    }();

    // Call it right after the node is appended, since it takes the last position: with three
    // nodes, index 2. If the bind fails, the node simply keeps its announced properties.
    void bind(pw_registry* registry, uint32_t id, std::vector<VideoSourceNode>& nodes) {
        auto b = std::make_unique<Bound>();
        b->index = nodes.size() - 1;
        b->nodes = &nodes;
        b->proxy.reset(static_cast<pw_proxy*>(
            pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0)));
        if (b->proxy) {
            pw_proxy_add_object_listener(b->proxy.get(), b->proxy.listener(), &kNodeEvents,
                                         b.get());
            // Moves only the owning pointer; the `Bound` registered above stays at its address.
            bound.push_back(std::move(b));
        }
    }
};

}  // namespace

std::vector<VideoSourceNode> listVideoSourcesLocked(PipeWireConnection& connection,
                                                    NodeProperties properties,
                                                    std::chrono::milliseconds timeout) {
    const bool withDetails = properties == NodeProperties::Full;
    std::vector<VideoSourceNode> nodes;
    // Parallel to `nodes`. A node that goes is flagged, not erased, because erasing would shift
    // the positions held by the bound entries.
    std::vector<bool> removed;
    // Declared after the nodes, so the watch and the bound proxies go before what their callbacks
    // write to. Callbacks only run during the round trips below, once `watch` exists.
    Details details;
    VideoSourceWatch watch(connection,
                           {.added =
                                [&](uint32_t id, uint64_t serial, const spa_dict* props) {
                                    VideoSourceNode node;
                                    node.id = id;
                                    node.serial = serial;
                                    Details::copyDict(props, node.properties);
                                    nodes.push_back(std::move(node));
                                    removed.push_back(false);
                                    if (withDetails) {
                                        details.bind(watch.registry(), id, nodes);
                                    }
                                },
                            .removed =
                                [&](uint32_t id) {
                                    // Ids of other objects match nothing. If id 40 goes and is
                                    // then announced again, the first entry is flagged and the
                                    // later one, appended with false, stays.
                                    for (size_t i = 0; i < nodes.size(); ++i) {
                                        if (nodes[i].id == id) {
                                            removed[i] = true;
                                        }
                                    }
                                }});
    if (!watch.registry()) {
        return {};
    }
    // The first round trip brings every global; the second the info of the nodes bound meanwhile.
    if (!connection.roundTrip(timeout) || (withDetails && !connection.roundTrip(timeout))) {
        return {};
    }
    std::vector<VideoSourceNode> present;
    // Keeps the announcement order: nodes 31, 40, 52 with 40 flagged give 31, 52.
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!removed[i]) {
            present.push_back(nodes[i]);
        }
    }
    return present;
}

}  // namespace orvane::capture
