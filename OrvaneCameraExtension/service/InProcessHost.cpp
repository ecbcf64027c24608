/*
 * Plays the camera service by attaching itself as the sink of the provider's streams and calling
 * the sources directly. Client calls go through onClientQueue(), which blocks until the source has
 * answered. Samples come the other way, on the sender's thread, into streamDidSendSample(), which
 * records them under `_mutex` and wakes waitForSamples(). startService() has to come before any
 * client call, since those dereference `_provider`.
 */
#include "OrvaneCameraExtension/service/InProcessHost.h"

#include <stdexcept>

#include "platform/video/MediaTime.h"

namespace orvane::service {

InProcessHost::InProcessHost(SampleRetention retention)
    : _retention(retention),
      _ownQueue(std::make_shared<dispatch::SerialQueue>("com.orvanelabs.host.client")) {}

// Streams hold a bare pointer to this host and can outlive it. Detaching in the destructor body,
// while the members still exist, also waits out a delivery that is using them.
InProcessHost::~InProcessHost() {
    if (_provider) {
        for (const auto& device : _provider->devices()) {
            for (const auto& stream : device->streams()) {
                stream->setSampleSink(nullptr);
            }
        }
    }
}

void InProcessHost::startService(std::shared_ptr<ExtensionProvider> provider) {
    _provider = std::move(provider);
    // Only streams present now get the sink; one added later would have its samples dropped.
    // Samples may start arriving before this loop ends.
    for (const auto& device : _provider->devices()) {
        for (const auto& stream : device->streams()) {
            stream->setSampleSink(this);
        }
    }
}

ExtensionDevice& InProcessHost::device() const {
    if (!_provider || _provider->devices().empty()) {
        throw std::logic_error("no device published");
    }
    return *_provider->devices().front();
}

ExtensionStream& InProcessHost::stream() const {
    auto& d = device();
    if (d.streams().empty()) {
        throw std::logic_error("no stream published");
    }
    return *d.streams().front();
}

// The fallback queue exists from construction, so this works even before a provider is published.
dispatch::SerialQueue& InProcessHost::clientQueue() const {
    if (_provider && _provider->clientQueue()) {
        return *_provider->clientQueue();
    }
    return *_ownQueue;
}

// The lambdas capture by reference, which holds because sync() returns only after the call has
// run.
template <typename F>
auto InProcessHost::onClientQueue(F&& call) -> decltype(call()) {
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        clientQueue().sync([&] { call(); });
    } else {
        // The optional gives the result a place to land without a default constructor, which the
        // property classes lack. The void case needs its own branch because std::optional<void> is
        // not allowed.
        std::optional<Result> result;
        clientQueue().sync([&] { result.emplace(call()); });
        return std::move(*result);
    }
}

bool InProcessHost::connectClient(const ExtensionClient& client) {
    return onClientQueue([&] { return _provider->source()->connect(client); });
}

void InProcessHost::disconnectClient(const ExtensionClient& client) {
    onClientQueue([&] { _provider->source()->disconnect(client); });
}

PropertySet InProcessHost::providerAvailableProperties() {
    return onClientQueue([&] { return _provider->source()->availableProperties(); });
}

ProviderProperties InProcessHost::providerProperties(const PropertySet& keys) {
    return onClientQueue([&] { return _provider->source()->providerProperties(keys); });
}

bool InProcessHost::setProviderProperties(const ProviderProperties& properties) {
    return onClientQueue([&] { return _provider->source()->setProviderProperties(properties); });
}

PropertySet InProcessHost::deviceAvailableProperties() {
    // The device is looked up inside the queued call, so the logic_error for a missing device is
    // thrown there.
    return onClientQueue([&] { return device().source()->availableProperties(); });
}

DeviceProperties InProcessHost::deviceProperties(const PropertySet& keys) {
    return onClientQueue([&] { return device().source()->deviceProperties(keys); });
}

bool InProcessHost::setDeviceProperties(const DeviceProperties& properties) {
    return onClientQueue([&] { return device().source()->setDeviceProperties(properties); });
}

PropertySet InProcessHost::streamAvailableProperties() {
    return onClientQueue([&] { return stream().source()->availableProperties(); });
}

std::vector<ExtensionStreamFormatRef> InProcessHost::formats() {
    return onClientQueue([&] { return stream().source()->formats(); });
}

StreamProperties InProcessHost::streamProperties(const PropertySet& keys) {
    return onClientQueue([&] { return stream().source()->streamProperties(keys); });
}

bool InProcessHost::setStreamProperties(const StreamProperties& properties) {
    return onClientQueue([&] { return stream().source()->setStreamProperties(properties); });
}

bool InProcessHost::authorizedToStartStream(const ExtensionClient& client) {
    return onClientQueue([&] { return stream().source()->authorizedToStartStream(client); });
}

bool InProcessHost::startStream() {
    return onClientQueue([&] { return stream().source()->startStream(); });
}

bool InProcessHost::stopStream() {
    return onClientQueue([&] { return stream().source()->stopStream(); });
}

void InProcessHost::streamDidSendSample(const ExtensionStream&,
                                        const video::SampleBufferRef& sample,
                                        StreamDiscontinuityFlags discontinuity,
                                        uint64_t hostTimeNs) {
    DeliveredSample delivered;
    // With Release the record keeps a null sample, yet its timing and picture size are still
    // filled in below.
    if (_retention == SampleRetention::Hold) {
        delivered.sample = sample;
    }
    delivered.timing = sample->timing();
    delivered.discontinuity = discontinuity;
    delivered.hostTimeNs = hostTimeNs;
    delivered.arrivalNs = video::HostClock::nowNs();
    // A sample without an image buffer is recorded too, with width, height and pixel format left
    // at 0.
    if (const auto& buffer = sample->imageBuffer()) {
        delivered.width = buffer->width();
        delivered.height = buffer->height();
        delivered.pixelFormat = buffer->pixelFormat();
    }
    // The observer is copied and called without `_mutex`, so it can call samples() or replace
    // itself without deadlock. The stream's sink lock is still held, so it must not detach the
    // sink. It runs before the sample is counted: once waitForSamples() sees a sample, its
    // observer call has finished.
    std::function<void(const video::SampleBufferRef&)> observer;
    {
        util::MutexLocker guard(_mutex);
        observer = _observer;
    }
    if (observer) {
        observer(sample);
    }
    util::MutexLocker guard(_mutex);
    _samples.push_back(std::move(delivered));
    ++_total;
    _arrived.notify_all();
}

std::vector<InProcessHost::DeliveredSample> InProcessHost::samples() const {
    util::MutexLocker guard(_mutex);
    return _samples;
}

// Counts all samples since construction, regardless of clearSamples(): after 5 samples, a clear
// and 2 more, this returns 7 while samples() holds 2.
size_t InProcessHost::sampleCount() const {
    util::MutexLocker guard(_mutex);
    return _total;
}

bool InProcessHost::waitForSamples(size_t count, std::chrono::milliseconds timeout) const {
    // A fixed deadline keeps wakeups from extending the wait: with a 100 ms timeout, a sample at
    // 40 ms leaves 60 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    util::MutexLocker guard(_mutex);
    while (_total < count) {
        if (_arrived.wait_until(guard.native(), deadline) == std::cv_status::timeout) {
            // The count is read again because the last sample may have arrived just as the
            // deadline passed.
            return _total >= count;
        }
    }
    return true;
}

void InProcessHost::clearSamples() {
    // Declared before the guard so that it is destroyed after the unlock; held buffers are then
    // released without blocking a sender on `_mutex`.
    std::vector<DeliveredSample> released;
    util::MutexLocker guard(_mutex);
    released.swap(_samples);
}

void InProcessHost::setSampleObserver(std::function<void(const video::SampleBufferRef&)> observer) {
    util::MutexLocker guard(_mutex);
    // An empty function removes the observer. A delivery that has already copied the old one may
    // still call it once.
    _observer = std::move(observer);
}

}  // namespace orvane::service
