#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/util/Mutex.h"

namespace orvane::service {

// A camera service inside the process, for tests and tools: it plays the clients. Every client
// call runs on the host's own client queue (or the provider's, when it named one) and is waited
// for, just as a real camera service calls the sources one at a time. Samples the program sends
// are recorded; with SampleRetention::Hold their buffers stay referenced until clearSamples().
class InProcessHost : public CameraServiceHost, private StreamSampleSink {
  public:
    enum class SampleRetention { Release, Hold };

    struct DeliveredSample {
        video::SampleBufferRef sample;  // only with SampleRetention::Hold
        video::SampleTimingInfo timing;
        StreamDiscontinuityFlags discontinuity = StreamDiscontinuityFlags::None;
        uint64_t hostTimeNs = 0;
        uint64_t arrivalNs = 0;  // host clock when the sample reached us
        size_t width = 0;
        size_t height = 0;
        uint32_t pixelFormat = 0;
    };

    explicit InProcessHost(SampleRetention retention = SampleRetention::Release);
    ~InProcessHost() override;

    void startService(std::shared_ptr<ExtensionProvider> provider) override;
    bool serviceStarted() const { return _provider != nullptr; }
    const std::shared_ptr<ExtensionProvider>& provider() const { return _provider; }
    // The first device and its first stream (the service must have started).
    ExtensionDevice& device() const;
    ExtensionStream& stream() const;
    dispatch::SerialQueue& clientQueue() const;

    // Client calls, run on the client queue.
    bool connectClient(const ExtensionClient& client);
    void disconnectClient(const ExtensionClient& client);
    PropertySet providerAvailableProperties();
    ProviderProperties providerProperties(const PropertySet& keys);
    bool setProviderProperties(const ProviderProperties& properties);
    PropertySet deviceAvailableProperties();
    DeviceProperties deviceProperties(const PropertySet& keys);
    bool setDeviceProperties(const DeviceProperties& properties);
    PropertySet streamAvailableProperties();
    std::vector<ExtensionStreamFormatRef> formats();
    StreamProperties streamProperties(const PropertySet& keys);
    bool setStreamProperties(const StreamProperties& properties);
    bool authorizedToStartStream(const ExtensionClient& client);
    bool startStream();
    bool stopStream();

    std::vector<DeliveredSample> samples() const;
    size_t sampleCount() const;
    // Waits until at least `count` samples have arrived in total; false on timeout.
    bool waitForSamples(size_t count, std::chrono::milliseconds timeout) const;
    void clearSamples();
    // Called on the sender's thread for each sample, while its buffer is still alive.
    void setSampleObserver(std::function<void(const video::SampleBufferRef&)> observer);

  private:
    template <typename F>
    auto onClientQueue(F&& call) -> decltype(call());
    // Records each sample, on the sender's thread.
    void streamDidSendSample(const ExtensionStream& stream, const video::SampleBufferRef& sample,
                             StreamDiscontinuityFlags discontinuity, uint64_t hostTimeNs) override;

    const SampleRetention _retention;
    std::shared_ptr<dispatch::SerialQueue> _ownQueue;
    std::shared_ptr<ExtensionProvider> _provider;

    mutable util::Mutex _mutex;
    mutable std::condition_variable _arrived;
    std::vector<DeliveredSample> _samples GUARDED_BY(_mutex);
    size_t _total GUARDED_BY(_mutex) = 0;
    std::function<void(const video::SampleBufferRef&)> _observer GUARDED_BY(_mutex);
};

}  // namespace orvane::service
