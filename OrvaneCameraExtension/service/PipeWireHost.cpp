#include "OrvaneCameraExtension/service/PipeWireHost.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <spa/utils/result.h>

#include "OrvaneCameraExtension/service/CameraNodeDescription.h"
#include "OrvaneCameraExtension/service/PipeWireCameraNode.h"
#include "platform/log/SystemLog.h"

namespace orvane::service {

namespace {

std::optional<uint32_t> parseId(const char* text) {
    if (!text || !*text) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) {
        return std::nullopt;
    }
    return uint32_t(value);
}

// How the event log names a consumer: the application and its process, as far as known.
std::string describeForLog(const ExtensionClient& client) {
    std::string text = client.name.empty()
                           ? "a client (node " + std::to_string(client.clientID) + ")"
                           : "\"" + client.name + "\"";
    if (client.pid > 0) {
        text += " (pid " + std::to_string(client.pid) + ")";
    }
    return text;
}

// What a node reports, handed to its stream's activity on the client queue. The host owns the
// activity: a report still queued when the host has gone finds none and is dropped.
PipeWireCameraNode::Events activityEvents(std::shared_ptr<dispatch::SerialQueue> queue,
                                          std::weak_ptr<StreamActivity> activity) {
    auto post = [queue = std::move(queue), activity = std::move(activity)](auto call) {
        queue->async([activity, call] {
            if (auto owned = activity.lock()) {
                call(*owned);
            }
        });
    };
    return PipeWireCameraNode::Events{
        .consumersStreaming =
            [post] { post([](StreamActivity& alive) { alive.consumersStreaming(); }); },
        .consumersGone = [post] { post([](StreamActivity& alive) { alive.consumersGone(); }); },
        .formatNegotiated =
            [post](int64_t index) {
                post([index](StreamActivity& alive) { alive.formatNegotiated(index); });
            },
    };
}

// A loopback output's readers, counted by the same activity as the node's consumers.
V4l2LoopbackOutput::Events loopbackEvents(std::shared_ptr<dispatch::SerialQueue> queue,
                                          std::weak_ptr<StreamActivity> activity) {
    auto post = [queue = std::move(queue), activity = std::move(activity)](bool reading) {
        queue->async([activity, reading] {
            if (auto owned = activity.lock()) {
                reading ? owned->consumersStreaming(StreamActivity::Audience::LoopbackReaders)
                        : owned->consumersGone(StreamActivity::Audience::LoopbackReaders);
            }
        });
    };
    return V4l2LoopbackOutput::Events{
        .readersArrived = [post] { post(true); },
        .readersGone = [post] { post(false); },
    };
}

// The process's open files limit and the descriptors it holds now (its entries in /proc/self/fd,
// less the one that lists them).
ConnectionLossLog::Descriptors descriptorsInUse() {
    ConnectionLossLog::Descriptors descriptors;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        descriptors.limit = static_cast<unsigned long>(files.rlim_cur);
    }
    std::error_code error;
    std::filesystem::directory_iterator it("/proc/self/fd", error);
    if (error == std::errc::too_many_files_open) {
        descriptors.open = descriptors.limit;  // not even one left to list them with
        return descriptors;
    }
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        ++descriptors.open;
    }
    if (descriptors.open > 0) {
        --descriptors.open;
    }
    return descriptors;
}

}  // namespace

// One published stream: the stream's sink while attached, forwarding each sample to the node on
// the sender's thread. The stream stops calling once the host detaches it.
struct PipeWireHost::PublishedStream final : StreamSampleSink {
    std::shared_ptr<ExtensionStream> stream;
    std::shared_ptr<StreamActivity> activity;
    std::unique_ptr<PipeWireCameraNode> node;
    std::unique_ptr<V4l2LoopbackOutput> loopback;  // the same frames as a V4L2 device

    void streamDidSendSample(const ExtensionStream&, const video::SampleBufferRef& sample,
                             StreamDiscontinuityFlags, uint64_t hostTimeNs) override {
        node->sendFrame(*sample, hostTimeNs);
        if (loopback) {
            loopback->sendFrame(*sample);
        }
    }
};

PipeWireHost::PipeWireHost(Options options)
    : _options(options),
      _clientQueue(std::make_shared<dispatch::SerialQueue>("com.orvanelabs.host.client")) {
    _registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    _registryEvents.global = &PipeWireHost::onRegistryGlobal;
    _registryEvents.global_remove = &PipeWireHost::onRegistryGlobalRemove;
}

util::Result<std::unique_ptr<PipeWireHost>, HostError> PipeWireHost::connect(Options options) {
    std::unique_ptr<PipeWireHost> host(new PipeWireHost(options));
    if (auto connected = host->connectToDaemon(); !connected) {
        return connected.error();
    }
    return host;
}

util::Result<void, HostError> PipeWireHost::connectToDaemon() {
    using pipewire::PipeWireConnection;
    const std::string where = PipeWireConnection::socketDescription();
    auto opened = PipeWireConnection::open("orvane-pipewire");
    if (!opened) {
        const PipeWireConnection::OpenError& failure = opened.error();
        switch (failure.step) {
            case PipeWireConnection::Step::ThreadLoop:
                return HostError{"Cannot reach PipeWire: could not create a thread loop for " +
                                 where + "."};
            case PipeWireConnection::Step::Context:
                return HostError{
                    std::string("Cannot reach PipeWire: could not create a context (") +
                    std::strerror(failure.errorNumber) + ") for " + where + "."};
            case PipeWireConnection::Step::StartLoop:
                return HostError{"Cannot reach PipeWire: could not start the thread loop for " +
                                 where + "."};
            case PipeWireConnection::Step::Connect:
                break;
        }
        return HostError{PipeWireConnection::connectFailure(failure.errorNumber)};
    }
    _connection = std::move(*opened);
    PipeWireConnection::Lock lock(_connection->threadLoop());
    _connection->setHandlers(
        [this](int result) {
            _connection->threadLoop().assertHeld();
            connectionLost(result);
        },
        [](uint32_t id, int res, const char* message) {
            log::error("Orvane Camera: PipeWire reported an error on object " + std::to_string(id) +
                       ": " + (message ? message : spa_strerror(res)));
        });
    watchRegistry();
    if (!_connection->roundTrip(_options.connectTimeout)) {
        return HostError{"Cannot reach PipeWire: " + where + " did not answer within " +
                         std::to_string(_options.connectTimeout.count()) + " ms."};
    }
    log::info("Orvane Camera: connected to PipeWire at " + PipeWireConnection::socketPath());
    return {};
}

PipeWireHost::~PipeWireHost() {
    if (!_connection) {
        return;  // nothing was ever created on it
    }
    {
        pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
        _loopbackOutput = nullptr;  // the registry no longer shows it nodes
    }
    // Waits for a sample on its way to a node: the nodes go next.
    for (auto* published : publishedStreams()) {
        published->stream->setSampleSink(nullptr);
        // Its watcher thread may be drawing a still picture: stopped outside the loop's lock.
        published->loopback.reset();
    }
    {
        pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
        _reconnectTimer.reset();
        _streams.clear();
        closeCore();
        // Closing the connection may report its end on this thread, after `_connection` is no
        // longer there to answer.
        _connection->setHandlers(nullptr, nullptr);
    }
    _connection.reset();
}

void PipeWireHost::watchRegistry() {
    _registry.reset(pw_core_get_registry(_connection->core(), PW_VERSION_REGISTRY, 0));
    if (_registry) {
        pw_registry_add_listener(_registry.get(), _registry.listener(), &_registryEvents, this);
    }
}

void PipeWireHost::closeCore() {
    for (auto& published : _streams) {
        published->node->unpublish();
    }
    _registry.reset();
    _videoSources.clear();  // a new registry announces them again
}

void PipeWireHost::startService(std::shared_ptr<ExtensionProvider> provider) {
    _provider = std::move(provider);
    if (_provider->clientQueue()) {
        _clientQueue = _provider->clientQueue();
    }

    // Ask the sources what to publish, on the client queue like every other call into them.
    std::vector<std::unique_ptr<PublishedStream>> published;
    _clientQueue->sync([&] {
        ProviderProperties providerProperties{PropertyDictionary{}};
        if (auto* source = _provider->source()) {
            providerProperties = source->providerProperties(source->availableProperties());
        }
        for (const auto& device : _provider->devices()) {
            DeviceProperties deviceProperties{PropertyDictionary{}};
            if (auto* source = device->source()) {
                deviceProperties = source->deviceProperties(source->availableProperties());
            }
            size_t streamIndex = 0;
            for (const auto& stream : device->streams()) {
                if (stream->direction() != StreamDirection::Source || !stream->source()) {
                    continue;
                }
                auto description = cameraNodeDescription(*device, streamIndex++, *stream,
                                                         providerProperties, deviceProperties);
                description.formats = stream->source()->formats();
                description.bufferPool = stream->bufferPool();

                auto entry = std::make_unique<PublishedStream>();
                entry->stream = stream;
                entry->activity =
                    StreamActivity::create(*_clientQueue, stream->source(), _options.stopDelay);
                entry->node = std::make_unique<PipeWireCameraNode>(
                    _connection->threadLoop(), std::move(description),
                    activityEvents(_clientQueue, entry->activity));
                published.push_back(std::move(entry));
            }
        }
    });

    {
        pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
        _streams = std::move(published);
        _reconnectTimer = std::make_unique<pipewire::PipeWireTimer>(_connection->loop(), [this] {
            _connection->threadLoop().assertHeld();
            tryReconnect();
        });
        const bool lost = _connection->broken();
        for (auto& entry : _streams) {
            if (!lost && !entry->node->publish(_connection->core())) {
                log::error("Orvane Camera: could not publish " + entry->node->nodeName());
            }
        }
        if (lost) {
            connectionLost(-EPIPE);  // its cause went by before there was a timer to retry with
        }
    }
    // The list of streams is fixed from here on; a delivery takes the stream's lock, then the
    // thread loop's, so the loopback output and the sinks are attached without the latter.
    const auto streams = publishedStreams();
    if (_pendingLoopbackOutput && !streams.empty()) {
        auto* first = streams.front();
        first->loopback = std::move(_pendingLoopbackOutput);
        first->loopback->start(loopbackEvents(_clientQueue, first->activity));
        pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
        _loopbackOutput = first->loopback.get();
        for (const auto& [id, properties] : _videoSources) {
            (void)id;
            _loopbackOutput->nodeAnnounced(properties);
        }
    }
    for (auto* entry : streams) {
        entry->stream->setSampleSink(entry);
    }
}

std::vector<PipeWireHost::PublishedStream*> PipeWireHost::publishedStreams() const {
    pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
    std::vector<PublishedStream*> streams;
    for (const auto& entry : _streams) {
        streams.push_back(entry.get());
    }
    return streams;
}

std::string PipeWireHost::nodeNameForDevice(const ExtensionDevice& device, size_t streamIndex) {
    return cameraNodeName(device, streamIndex);
}

std::vector<std::string> PipeWireHost::nodeNames() const {
    std::vector<std::string> names;
    for (const auto* entry : publishedStreams()) {
        names.push_back(entry->node->nodeName());
    }
    return names;
}

uint64_t PipeWireHost::framesSent() const {
    uint64_t total = 0;
    for (const auto* entry : publishedStreams()) {
        total += entry->node->framesSent();
    }
    return total;
}

uint64_t PipeWireHost::framesDropped() const {
    uint64_t total = 0;
    for (const auto* entry : publishedStreams()) {
        total += entry->node->framesDropped();
    }
    return total;
}

uint64_t PipeWireHost::reconnections() const {
    pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
    return _reconnections;
}

void PipeWireHost::connectionLost(int result) {
    dropAllConsumers();
    if (!_reconnectTimer) {
        return;  // still connecting for the first time: connectToDaemon reports it
    }
    if (!_inOutage) {
        _inOutage = true;
        _reconnectDelay = _options.reconnectFirstDelay;
        if (auto line = _lossLog.lost(result, descriptorsInUse())) {
            log::error(*line);
        }
    }
    _reconnectTimer->arm(_reconnectDelay);
}

void PipeWireHost::tryReconnect() {
    closeCore();
    if (_connection->reconnect()) {
        watchRegistry();
        for (auto& entry : _streams) {
            if (!entry->node->publish(_connection->core())) {
                log::error("Orvane Camera: could not publish " + entry->node->nodeName());
            }
        }
        // The outage ends when the daemon answers this round-trip; a daemon that drops us again
        // before that brings us back here through connectionLost().
        _connection->sync([this] {
            _connection->threadLoop().assertHeld();
            if (_inOutage) {
                _inOutage = false;
                ++_reconnections;
                if (auto line = _lossLog.reconnected()) {
                    log::info(*line);
                }
            }
        });
        return;
    }
    _reconnectDelay = std::min(_reconnectDelay * 2, _options.reconnectLongestDelay);
    _reconnectTimer->arm(_reconnectDelay);
}

template <typename Call>
void PipeWireHost::callProviderSource(Call call) {
    _clientQueue->async([provider = _provider, call = std::move(call)] {
        if (provider && provider->source()) {
            call(*provider->source());
        }
    });
}

void PipeWireHost::dropAllConsumers() {
    for (auto& client : _consumers.dropAll()) {
        callProviderSource(
            [client](ExtensionProviderSource& source) { source.disconnect(client); });
    }
}

void PipeWireHost::onRegistryGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                    const spa_dict* props) {
    auto* self = static_cast<PipeWireHost*>(data);
    self->_connection->threadLoop().assertHeld();
    if (!props || !type) {
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        self->_consumers.nodeAnnounced(id, name ? name : "",
                                       parseId(spa_dict_lookup(props, PW_KEY_CLIENT_ID)));
        // Another Video/Source node: the loopback output's device, published by WirePlumber,
        // would be listed beside ours. Kept, so that one announced before the output was
        // attached is looked at then.
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass && std::strcmp(mediaClass, "Video/Source") == 0) {
            std::map<std::string, std::string> properties;
            const spa_dict_item* item;
            spa_dict_for_each(item, props) {
                properties.emplace(item->key, item->value ? item->value : "");
            }
            if (self->_loopbackOutput) {
                self->_loopbackOutput->nodeAnnounced(properties);
            }
            self->_videoSources[id] = std::move(properties);
        }
        // Our own node in the registry: from now on every client of the session can find it.
        // The serial is what pw-v4l2's PIPEWIRE_V4L2_TARGET takes. Known by its id, not its name:
        // another process may publish a node under the same name. PipeWire tells the node its id
        // before it announces the node.
        for (const auto& entry : self->_streams) {
            if (name && entry->node->nodeId() == id) {
                const char* description = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
                const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
                log::info(std::string("Orvane Camera: published \"") +
                          (description ? description : name) + "\" as PipeWire node " + name +
                          " (object.serial " + (serial ? serial : "unknown") + ")");
            }
        }
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        const char* name = spa_dict_lookup(props, PW_KEY_APP_NAME);
        self->_consumers.clientAnnounced(id, name ? name : "",
                                         parseId(spa_dict_lookup(props, PW_KEY_SEC_PID)),
                                         parseId(spa_dict_lookup(props, PW_KEY_APP_PROCESS_ID)));
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) {
        return;
    }
    const auto output = parseId(spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE));
    const auto input = parseId(spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE));
    if (!output || !input) {
        return;
    }
    const bool ours =
        std::any_of(self->_streams.begin(), self->_streams.end(),
                    [&](const auto& entry) { return entry->node->nodeId() == *output; });
    if (!ours) {
        return;
    }
    if (auto client = self->_consumers.linkAdded(id, *input)) {
        log::info("Orvane Camera: " + describeForLog(*client) + " started streaming");
        self->callProviderSource(
            [client = *client](ExtensionProviderSource& source) { source.connect(client); });
    }
}

void PipeWireHost::onRegistryGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireHost*>(data);
    self->_connection->threadLoop().assertHeld();
    self->_videoSources.erase(id);
    if (auto client = self->_consumers.globalRemoved(id)) {
        // A consumer that died holding buffers left them marked busy: the nodes take them back
        // now rather than after they find no frame can go out.
        for (const auto& entry : self->_streams) {
            entry->node->consumerLeft();
        }
        log::info("Orvane Camera: " + describeForLog(*client) + " stopped streaming");
        self->callProviderSource(
            [client = *client](ExtensionProviderSource& source) { source.disconnect(client); });
    }
}

}  // namespace orvane::service
