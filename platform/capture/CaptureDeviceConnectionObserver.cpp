/*
 * Turns registry events and core errors, which arrive on a PipeWire loop's thread, into the
 * owner's two callbacks. Creation hooks the core listener, starts the watch and waits for one
 * round trip, and only then lets calls through. The watch keeps a map of the nodes present, from
 * which presence is answered. The loop's lock covers all of this state, and destruction takes it
 * too.
 */
#include "platform/capture/CaptureDeviceConnectionObserver.h"

#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/capture/VideoSourceWatch.h"

namespace orvane::capture {

namespace {
constexpr std::chrono::milliseconds kRegistryTimeout{1500};
}

CaptureDeviceConnectionObserver::CaptureDeviceConnectionObserver(
    std::shared_ptr<PipeWireConnection> connection, Events events)
    : _connection(std::move(connection)),
      _threadLoop(_connection->threadLoop()),
      _events(std::move(events)) {
    // PipeWire keeps a pointer to this table rather than a copy, so it is a member that lives as
    // long as the hook.
    _coreEvents.version = PW_VERSION_CORE_EVENTS;
    _coreEvents.error = &CaptureDeviceConnectionObserver::onCoreError;
}

std::unique_ptr<CaptureDeviceConnectionObserver> CaptureDeviceConnectionObserver::create(
    Events events) {
    auto connection = captureConnection();
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<CaptureDeviceConnectionObserver> observer(
        new CaptureDeviceConnectionObserver(std::move(*connection), std::move(events)));
    // The callbacks below capture this raw pointer. It stays good because the object is on the
    // heap and cannot be copied, and its destructor takes the callbacks down.
    auto* self = observer.get();
    PipeWireConnection& daemon = *self->_connection;
    PipeWireConnection::Lock lock(daemon.threadLoop());
    self->_threadLoop.assertHeld();  // the same loop, by another name
    // On an early return the lock, declared after the observer, is released first; the observer's
    // destructor then takes it again.
    if (!daemon.core() || daemon.broken()) {
        return nullptr;
    }
    pw_core_add_listener(daemon.core(), &self->_coreListener, &self->_coreEvents, self);
    self->_watch = std::make_unique<VideoSourceWatch>(
        daemon, VideoSourceWatch::Events{.added =
                                             [self](uint32_t id, uint64_t serial, const spa_dict*) {
                                                 self->_threadLoop.assertHeld();
                                                 // Recorded even while announcing is off, so that
                                                 // isPresent() knows the nodes that were there from
                                                 // the start.
                                                 self->_videoSources[id] = serial;
                                                 if (self->_announcing && self->_events.changed) {
                                                     self->_events.changed();
                                                 }
                                             },
                                         .removed =
                                             [self](uint32_t id) {
                                                 self->_threadLoop.assertHeld();
                                                 // An id that was never recorded erases nothing and
                                                 // so causes no call.
                                                 if (self->_videoSources.erase(id) > 0 &&
                                                     self->_announcing && self->_events.changed) {
                                                     self->_events.changed();
                                                 }
                                             }});
    // A daemon lost during the round trip fails it: no observer, and no call.
    if (!self->_watch->registry() || !daemon.roundTrip(kRegistryTimeout)) {
        return nullptr;
    }
    // Set with the lock still held, so no callback can run between the end of the round trip and
    // this line.
    self->_announcing = true;
    return observer;
}

CaptureDeviceConnectionObserver::~CaptureDeviceConnectionObserver() {
    pipewire::PipeWireThreadLoop::Lock lock(_threadLoop);
    _watch.reset();
    // If create() gave up before adding the listener, the zero-initialised hook still has null
    // links and there is nothing to remove.
    if (_coreListener.link.prev != nullptr) {
        spa_hook_remove(&_coreListener);
    }
}

void CaptureDeviceConnectionObserver::onCoreError(void* data, uint32_t id, int, int res,
                                                  const char* message) {
    auto* self = static_cast<CaptureDeviceConnectionObserver*>(data);
    self->_threadLoop.assertHeld();
    if (!PipeWireConnection::isLoss(id, res, message) || self->_lost) {
        return;
    }
    self->_lost = true;
    if (self->_announcing && self->_events.lost) {
        self->_events.lost();
    }
}

// Searches by value because the map is keyed by registry id, which can be reused. If serial 100
// leaves id 40 and serial 107 takes that id, the map holds 40 to 107 and asking for 100 gives
// false.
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
