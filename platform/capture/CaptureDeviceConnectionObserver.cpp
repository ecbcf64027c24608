#include "platform/capture/CaptureDeviceConnectionObserver.h"

#include "platform/capture/VideoSourceWatch.h"

namespace orvane::capture {

namespace {
constexpr std::chrono::milliseconds kRegistryTimeout{1500};
}

std::unique_ptr<CaptureDeviceConnectionObserver> CaptureDeviceConnectionObserver::create(
    std::function<void()> changed) {
    auto connection = captureConnection();
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<CaptureDeviceConnectionObserver> observer(
        new CaptureDeviceConnectionObserver());
    observer->_connection = std::move(*connection);
    auto* self = observer.get();
    PipeWireConnection::Lock lock(self->_connection->threadLoop());
    self->_watch = std::make_unique<VideoSourceWatch>(
        *self->_connection,
        VideoSourceWatch::Events{
            .added =
                [self, changed](uint32_t id, uint64_t serial, const spa_dict*) {
                    self->_videoSources[id] = serial;
                    if (self->_announcing) {
                        changed();
                    }
                },
            .removed =
                [self, changed](uint32_t id) {
                    if (self->_videoSources.erase(id) > 0 && self->_announcing) {
                        changed();
                    }
                }});
    if (!self->_watch->registry() || !self->_connection->roundTrip(kRegistryTimeout)) {
        return nullptr;
    }
    self->_announcing = true;
    return observer;
}

CaptureDeviceConnectionObserver::~CaptureDeviceConnectionObserver() {
    if (_connection) {
        PipeWireConnection::Lock lock(_connection->threadLoop());
        _watch.reset();
    }
}

bool CaptureDeviceConnectionObserver::isPresent(uint64_t objectSerial) const {
    PipeWireConnection::Lock lock(_connection->threadLoop());
    for (const auto& [id, serial] : _videoSources) {
        (void)id;
        if (serial == objectSerial) {
            return true;
        }
    }
    return false;
}

bool CaptureDeviceConnectionObserver::isBroken() const {
    PipeWireConnection::Lock lock(_connection->threadLoop());
    return _connection->broken();
}

}  // namespace orvane::capture
