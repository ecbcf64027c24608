#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ConsumerTracker.h"
#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "OrvaneCameraExtension/service/HostError.h"
#include "OrvaneCameraExtension/service/StreamActivity.h"
#include "OrvaneCameraExtension/service/V4l2LoopbackOutput.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireHandle.h"
#include "platform/pipewire/PipeWireTimer.h"
#include "platform/util/Result.h"

namespace orvane::service {

// The camera service on Linux: publishes each device's stream as a PipeWire "Video/Source" node
// and turns what PipeWire reports into calls on the sources.
//
// Threads:
// - PipeWire events arrive on the host's thread loop ("orvane-pipewire"). They only record state
//   and hand work to the client queue.
// - Every call into the sources (connect/disconnect, properties, start/stop) runs on the client
//   queue: the provider's, or one of the host's own.
// - Samples arrive on the sender's thread (the frame timer's queue) and go out under the thread
//   loop's lock in the PipeWire buffer their picture was drawn in (the frame pool shares the
//   node's buffers), copied into one only while the buffers cannot be shared; nothing there waits
//   on a consumer. Streams are handed
//   their sink outside that lock, since the stream holds its own lock while delivering.
//
// When the daemon goes away the host logs it once, retries with back-off and publishes the same
// node names again; consumers that were streaming count as gone (a delayed stop), new ones start
// the stream again.
class PipeWireHost final : public CameraServiceHost {
  public:
    struct Options {
        // How long the stream keeps running after its last consumer stopped.
        std::chrono::milliseconds stopDelay{300};
        // How long the daemon may take to answer the first round-trip before start fails.
        std::chrono::milliseconds connectTimeout{5000};
        // Back-off between reconnection attempts: doubles from the first to the longest.
        std::chrono::milliseconds reconnectFirstDelay{100};
        std::chrono::milliseconds reconnectLongestDelay{3000};
    };

    // Connects to the user's PipeWire daemon. The error names the socket tried and XDG_RUNTIME_DIR.
    static util::Result<std::unique_ptr<PipeWireHost>, HostError> connect(Options options);
    static util::Result<std::unique_ptr<PipeWireHost>, HostError> connect() {
        return connect(Options{});
    }
    ~PipeWireHost() override;

    // Publishes one node per stream of every device. Call once, from the thread that owns the host.
    void startService(std::shared_ptr<ExtensionProvider> provider) override;
    // Before startService(): the first stream's frames go into this V4L2 output too, and its
    // readers count like the node's consumers.
    void addLoopbackOutput(std::unique_ptr<V4l2LoopbackOutput> output) {
        _loopbackOutput = std::move(output);
    }

    // The node name a device is published under: stable across runs and daemon restarts.
    static std::string nodeNameForDevice(const ExtensionDevice& device, size_t streamIndex);

    // Observation for tests and benchmarks (any thread).
    std::vector<std::string> nodeNames() const;
    uint64_t framesSent() const;
    uint64_t framesDropped() const;
    // Completed reconnections after a lost daemon.
    uint64_t reconnections() const;
    dispatch::SerialQueue& clientQueue() const { return *_clientQueue; }

  private:
    struct PublishedStream;

    explicit PipeWireHost(Options options);
    util::Result<void, HostError> connectToDaemon();
    // Lock held for all of these.
    void watchRegistry() REQUIRES(_connection->threadLoop());
    void closeCore() REQUIRES(_connection->threadLoop());
    void connectionLost() REQUIRES(_connection->threadLoop());
    void tryReconnect() REQUIRES(_connection->threadLoop());
    void dropAllConsumers() REQUIRES(_connection->threadLoop());
    // Queues `call` with the provider's source on the client queue.
    template <typename Call>
    void callProviderSource(Call call);
    // The published streams, read under the lock. The list is fixed from startService() until the
    // host goes, so the entries may be used after the lock is released.
    std::vector<PublishedStream*> publishedStreams() const;

    static void onRegistryGlobal(void* data, uint32_t id, uint32_t permissions, const char* type,
                                 uint32_t version, const spa_dict* props);
    static void onRegistryGlobalRemove(void* data, uint32_t id);

    const Options _options;
    std::shared_ptr<ExtensionProvider> _provider;
    std::shared_ptr<dispatch::SerialQueue> _clientQueue;
    std::unique_ptr<V4l2LoopbackOutput> _loopbackOutput;  // until startService() hands it on

    std::unique_ptr<pipewire::PipeWireConnection> _connection;
    pw_registry_events _registryEvents{};

    pipewire::PipeWireRegistry _registry GUARDED_BY(_connection->threadLoop());
    std::vector<std::unique_ptr<PublishedStream>> _streams GUARDED_BY(_connection->threadLoop());
    // Logged the loss; cleared once a reconnection answered.
    bool _inOutage GUARDED_BY(_connection->threadLoop()) = false;
    std::chrono::milliseconds _reconnectDelay GUARDED_BY(_connection->threadLoop()){0};
    std::unique_ptr<pipewire::PipeWireTimer> _reconnectTimer GUARDED_BY(_connection->threadLoop());
    uint64_t _reconnections GUARDED_BY(_connection->threadLoop()) = 0;
    // Who is linked to our nodes, from what the registry announces.
    ConsumerTracker _consumers GUARDED_BY(_connection->threadLoop());
};

}  // namespace orvane::service
