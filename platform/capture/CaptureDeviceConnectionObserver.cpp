#include "platform/capture/CaptureDeviceConnectionObserver.h"

#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/capture/VideoSourceWatch.h"

namespace orvane::capture {

namespace {
constexpr std::chrono::milliseconds kRegistryTimeout{1500};
}

CaptureDeviceConnectionObserver::CaptureDeviceConnectionObserver(
    std::shared_ptr<PipeWireConnection> connection)
    : _connection(std::move(connection)), _threadLoop(_connection->threadLoop()) {}

std::unique_ptr<CaptureDeviceConnectionObserver> CaptureDeviceConnectionObserver::create(
    std::function<void()> changed) {
    auto connection = captureConnection();
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<CaptureDeviceConnectionObserver> observer(
        new CaptureDeviceConnectionObserver(std::move(*connection)));
    auto* self = observer.get();
    PipeWireConnection& daemon = *self->_connection;
    PipeWireConnection::Lock lock(daemon.threadLoop());
    self->_threadLoop.assertHeld();  // the same loop, by another name
    self->_watch = std::make_unique<VideoSourceWatch>(
        daemon, VideoSourceWatch::Events{
                    .added =
                        [self, changed](uint32_t id, uint64_t serial, const spa_dict*) {
                            self->_threadLoop.assertHeld();
                            self->_videoSources[id] = serial;
                            if (self->_announcing) {
                                changed();
                            }
                        },
                    .removed =
                        [self, changed](uint32_t id) {
                            self->_threadLoop.assertHeld();
                            if (self->_videoSources.erase(id) > 0 && self->_announcing) {
                                changed();
                            }
                        }});
    if (!self->_watch->registry() || !daemon.roundTrip(kRegistryTimeout)) {
        return nullptr;
    }
    self->_announcing = true;
    return observer;
}

CaptureDeviceConnectionObserver::~CaptureDeviceConnectionObserver() {
    pipewire::PipeWireThreadLoop::Lock lock(_threadLoop);
    _watch.reset();
}

bool CaptureDeviceConnectionObserver::isPresent(uint64_t objectSerial) const {
    pipewire::PipeWireThreadLoop::Lock lock(_threadLoop);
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
