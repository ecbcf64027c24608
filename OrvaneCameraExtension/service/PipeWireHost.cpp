#include "OrvaneCameraExtension/service/PipeWireHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <spa/utils/result.h>

#include "OrvaneCameraExtension/service/ExtensionProperties.h"
#include "platform/log/SystemLog.h"
#include "platform/util/Mutex.h"

namespace orvane::service {

namespace {

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return text;
}

// A transport type's four-character code as PipeWire's device.bus text ("virtual", "usb", ...).
std::string busNameForTransport(uint32_t transportType) {
    if (transportType == kVirtualTransportType) {
        return "virtual";
    }
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((transportType >> shift) & 0xff);
        if (c != ' ' && c != '\0') {
            code += c;
        }
    }
    return lowercase(code);
}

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

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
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

}  // namespace

// The stream's sample sink: forwards frames to the node until the host detaches it. The stream
// may keep a reference after the host is gone, so the sink never outlives its node's use.
class PipeWireHost::Sink final : public StreamSampleSink {
  public:
    explicit Sink(PipeWireCameraNode& node) : _node(&node) {}
    void streamDidSendSample(const ExtensionStream&, const video::SampleBufferRef& sample,
                             StreamDiscontinuityFlags, uint64_t hostTimeNs) override {
        util::MutexLocker guard(_mutex);
        if (_node && sample) {
            _node->sendFrame(*sample, hostTimeNs);
        }
    }
    void detach() {
        util::MutexLocker guard(_mutex);
        _node = nullptr;
    }

  private:
    util::Mutex _mutex;
    PipeWireCameraNode* _node GUARDED_BY(_mutex);
};

struct PipeWireHost::PublishedStream {
    std::shared_ptr<ExtensionStream> stream;
    std::shared_ptr<StreamActivity> activity;
    std::unique_ptr<PipeWireCameraNode> node;
    std::shared_ptr<Sink> sink;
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
    const std::string socket = PipeWireConnection::socketPath();
    const std::string runtimeDir = environment("XDG_RUNTIME_DIR");
    const std::string where = "the PipeWire socket " + socket +
                              (runtimeDir.empty() ? " (XDG_RUNTIME_DIR is not set)"
                                                  : " (XDG_RUNTIME_DIR=" + runtimeDir + ")");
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
        const bool socketExists = access(socket.c_str(), F_OK) == 0;
        return HostError{
            "Cannot reach PipeWire: connecting to " + where + " failed (" +
            (socketExists ? std::string(std::strerror(failure.errorNumber)) : "no such socket") +
            "). Is pipewire running for this user?"};
    }
    _connection = std::move(*opened);
    PipeWireConnection::Lock lock(_connection->threadLoop());
    _connection->setHandlers(
        [this] {
            _connection->threadLoop().assertHeld();
            connectionLost();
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
    log::info("Orvane Camera: connected to PipeWire at " + socket);
    return {};
}

PipeWireHost::~PipeWireHost() {
    for (auto& published : _streams) {
        published->stream->setSampleSink(nullptr);
        published->sink->detach();
    }
    if (!_connection) {
        return;  // nothing was ever created on it
    }
    {
        pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
        _reconnectTimer.reset();
        _streams.clear();
        closeCore();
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
                PipeWireCameraNode::Description description;
                description.nodeName = nodeNameForDevice(*device, streamIndex++);
                auto& p = description.properties;
                p.emplace_back(PW_KEY_MEDIA_CLASS, "Video/Source");
                p.emplace_back(PW_KEY_MEDIA_TYPE, "Video");
                p.emplace_back(PW_KEY_MEDIA_CATEGORY, "Capture");
                p.emplace_back(PW_KEY_MEDIA_ROLE, "Camera");
                p.emplace_back(PW_KEY_NODE_DESCRIPTION, device->localizedName());
                p.emplace_back(PW_KEY_NODE_NICK, device->localizedName());
                p.emplace_back(PW_KEY_MEDIA_NAME, stream->localizedName());
                p.emplace_back("orvane.device.id", device->deviceID().toString());
                p.emplace_back("orvane.stream.name", stream->localizedName());
                p.emplace_back("orvane.stream.id", stream->streamID().toString());
                if (auto manufacturer = providerProperties.manufacturer()) {
                    p.emplace_back(PW_KEY_DEVICE_VENDOR_NAME, *manufacturer);
                }
                if (auto model = deviceProperties.model()) {
                    p.emplace_back(PW_KEY_DEVICE_PRODUCT_NAME, *model);
                }
                if (auto transport = deviceProperties.transportType()) {
                    p.emplace_back(PW_KEY_DEVICE_BUS, busNameForTransport(*transport));
                }
                description.formats = stream->source()->formats();

                auto entry = std::make_unique<PublishedStream>();
                entry->stream = stream;
                entry->activity =
                    StreamActivity::create(*_clientQueue, stream->source(), _options.stopDelay);
                std::weak_ptr<StreamActivity> activity = entry->activity;
                auto queue = _clientQueue;
                ExtensionStreamSource* streamSource = stream->source();
                PipeWireCameraNode::Events events{
                    .consumersStreaming =
                        [queue, activity] {
                            queue->async([activity] {
                                if (auto a = activity.lock()) {
                                    a->consumersStreaming();
                                }
                            });
                        },
                    .consumersGone =
                        [queue, activity] {
                            queue->async([activity] {
                                if (auto a = activity.lock()) {
                                    a->consumersGone();
                                }
                            });
                        },
                    .formatNegotiated =
                        [queue, activity, streamSource](int64_t index) {
                            queue->async([activity, streamSource, index] {
                                if (activity.expired()) {
                                    return;  // the host is gone
                                }
                                StreamProperties properties{PropertyDictionary{}};
                                properties.setActiveFormatIndex(index);
                                streamSource->setStreamProperties(properties);
                            });
                        },
                };
                entry->node = std::make_unique<PipeWireCameraNode>(
                    _connection->threadLoop(), std::move(description), std::move(events));
                entry->sink = std::make_shared<Sink>(*entry->node);
                published.push_back(std::move(entry));
            }
        }
    });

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
        entry->stream->setSampleSink(entry->sink);
    }
    if (lost) {
        connectionLost();
    }
}

std::string PipeWireHost::nodeNameForDevice(const ExtensionDevice& device, size_t streamIndex) {
    std::string name = "orvane_camera." + lowercase(device.deviceID().toString());
    if (streamIndex > 0) {
        name += "." + std::to_string(streamIndex);
    }
    return name;
}

std::vector<std::string> PipeWireHost::nodeNames() const {
    std::vector<std::string> names;
    for (const auto& entry : _streams) {
        names.push_back(entry->node->nodeName());
    }
    return names;
}

uint64_t PipeWireHost::framesSent() const {
    uint64_t total = 0;
    for (const auto& entry : _streams) {
        total += entry->node->framesSent();
    }
    return total;
}

uint64_t PipeWireHost::framesDropped() const {
    uint64_t total = 0;
    for (const auto& entry : _streams) {
        total += entry->node->framesDropped();
    }
    return total;
}

uint64_t PipeWireHost::reconnections() const {
    pipewire::PipeWireConnection::Lock lock(_connection->threadLoop());
    return _reconnections;
}

void PipeWireHost::connectionLost() {
    dropAllConsumers();
    if (!_reconnectTimer) {
        return;  // still connecting for the first time: connectToDaemon reports it
    }
    if (!_inOutage) {
        _inOutage = true;
        _reconnectDelay = _options.reconnectFirstDelay;
        log::error("Orvane Camera: lost the connection to PipeWire; reconnecting");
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
                log::info("Orvane Camera: reconnected to PipeWire; the camera is published again");
            }
        });
        return;
    }
    _reconnectDelay = std::min(_reconnectDelay * 2, _options.reconnectLongestDelay);
    _reconnectTimer->arm(_reconnectDelay);
}

void PipeWireHost::dropAllConsumers() {
    for (auto& [nodeId, consumer] : _consumers) {
        (void)nodeId;
        auto provider = _provider;
        _clientQueue->async([provider, client = consumer.client] {
            if (provider && provider->source()) {
                provider->source()->disconnect(client);
            }
        });
    }
    _consumers.clear();
    _consumerLinks.clear();
    _knownNodes.clear();
    _knownClients.clear();
}

void PipeWireHost::onRegistryGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                    const spa_dict* props) {
    auto* self = static_cast<PipeWireHost*>(data);
    if (!props || !type) {
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
        self->_knownNodes[id] =
            KnownNode{name ? name : "", parseId(spa_dict_lookup(props, PW_KEY_CLIENT_ID))};
        // Our own node in the registry: from now on every client of the session can find it.
        // The serial is what pw-v4l2's PIPEWIRE_V4L2_TARGET takes.
        for (const auto& entry : self->_streams) {
            if (name && entry->node->nodeName() == name) {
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
        ExtensionClient client;
        client.clientID = id;
        const char* name = spa_dict_lookup(props, PW_KEY_APP_NAME);
        client.name = name ? name : "";
        // The process as the daemon saw it on the socket, else as the application says.
        auto pid = parseId(spa_dict_lookup(props, PW_KEY_SEC_PID));
        if (!pid) {
            pid = parseId(spa_dict_lookup(props, PW_KEY_APP_PROCESS_ID));
        }
        client.pid = pid ? int32_t(*pid) : 0;
        self->_knownClients[id] = std::move(client);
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
    PublishedStream* ours = nullptr;
    for (auto& entry : self->_streams) {
        if (entry->node->nodeId() == *output) {
            ours = entry.get();
        }
    }
    if (!ours) {
        return;
    }
    self->_consumerLinks[id] = *input;
    Consumer& consumer = self->_consumers[*input];
    if (consumer.links++ > 0) {
        return;
    }
    consumer.stream = ours;
    consumer.client = self->describeConsumer(*input);
    log::info("Orvane Camera: " + describeForLog(consumer.client) + " started streaming");
    auto provider = self->_provider;
    self->_clientQueue->async([provider, client = consumer.client] {
        if (provider && provider->source()) {
            provider->source()->connect(client);
        }
    });
}

// A consumer is identified by its node; its name and process are those of the application that
// owns the node, or the node's name when PipeWire did not tell.
ExtensionClient PipeWireHost::describeConsumer(uint32_t nodeId) const {
    ExtensionClient client{nodeId, "", 0};
    auto node = _knownNodes.find(nodeId);
    if (node == _knownNodes.end()) {
        return client;
    }
    client.name = node->second.name;
    if (node->second.clientId) {
        if (auto app = _knownClients.find(*node->second.clientId); app != _knownClients.end()) {
            if (!app->second.name.empty()) {
                client.name = app->second.name;
            }
            client.pid = app->second.pid;
        }
    }
    return client;
}

void PipeWireHost::onRegistryGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireHost*>(data);
    self->_knownNodes.erase(id);
    self->_knownClients.erase(id);
    auto link = self->_consumerLinks.find(id);
    if (link == self->_consumerLinks.end()) {
        return;
    }
    const uint32_t input = link->second;
    self->_consumerLinks.erase(link);
    auto consumer = self->_consumers.find(input);
    if (consumer == self->_consumers.end() || --consumer->second.links > 0) {
        return;
    }
    log::info("Orvane Camera: " + describeForLog(consumer->second.client) + " stopped streaming");
    auto provider = self->_provider;
    self->_clientQueue->async([provider, client = consumer->second.client] {
        if (provider && provider->source()) {
            provider->source()->disconnect(client);
        }
    });
    self->_consumers.erase(consumer);
}

}  // namespace orvane::service
