#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/image/PngDecoder.h"
#include "platform/log/SystemLog.h"
#include "platform/util/RegularFile.h"
#include "platform/util/UnicodeText.h"

namespace orvane {

namespace {

// Two absent identifiers are the same utterance; absent and present differ; present ones are
// compared up to canonical equivalence.
bool sameUtterance(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return util::canonicallyEquivalent(*a, *b);
}

constexpr const char* kBusLostMessage =
    "Orvane Camera: lost the session bus; caption changes are followed again once it is back";
constexpr const char* kBusBackMessage =
    "Orvane Camera: reconnected to the session bus; captions read again";

}  // namespace

std::shared_ptr<CaptionStore> CaptionStore::create() {
    std::shared_ptr<CaptionStore> store(new CaptionStore());
    store->reload();
    // A change posted between the read above and the subscription is missed; the next one brings
    // the store up to date, since every reload reads the files as they are then.
    std::weak_ptr<CaptionStore> weakStore = store;
    auto observer = notify::NotificationObserver::observe(
        captions::kChangeNotificationName,
        [weakStore] {
            if (auto strongStore = weakStore.lock()) {
                strongStore->_pendingReload.schedule();
            }
        },
        [weakStore](notify::BusEvent event) {
            auto strongStore = weakStore.lock();
            if (!strongStore) {
                return;
            }
            // While the bus is gone the captions stay as they are. Changes made meanwhile were
            // never announced, so one reload catches up once it is back.
            if (event == notify::BusEvent::Lost) {
                log::error(kBusLostMessage);
            } else {
                log::info(kBusBackMessage);
                strongStore->_pendingReload.schedule();
            }
        },
        notify::NotificationObserver::MissingBus::Retry);
    if (!observer) {
        log::error("Orvane Camera: caption changes will not be followed: " + observer.error());
        return store;
    }
    store->_changeObserver = std::move(*observer);
    if (!store->_changeObserver->connected()) {
        // It keeps trying; the files are read once it is there (BusEvent::Reconnected).
        log::error(
            "Orvane Camera: caption changes will not be followed until the session bus "
            "is reachable (" +
            store->_changeObserver->connectError() + ")");
    }
    return store;
}

CaptionStore::CaptionStore() : _pendingReload([this] { reload(); }) {}
CaptionStore::~CaptionStore() = default;

util::FileDescriptor CaptionStore::openContainer() {
    auto container = captions::openSharedContainer();
    const bool refused =
        !container && container.error().kind != captions::ContainerError::Kind::Missing;
    if (refused && !_containerRefused) {
        log::error("Orvane Camera: captions are not followed: " + container.error().message);
    }
    _containerRefused = refused;
    return container ? std::move(*container) : util::FileDescriptor();
}

image::BitmapImageRef CaptionStore::loadOverlayImage(const util::FileDescriptor& container) const {
    return image::decodePngFile(container, captions::kOverlayImageFileName);
}

// Main thread. Reading and decoding happen before the lock; only the swap runs under it, so a
// frame tick never waits on file or image work. Any early end changes nothing.
void CaptionStore::reload() {
    ++_reloadCount;
    const util::FileDescriptor container = openContainer();
    if (!container) {
        return;
    }
    auto bytes = util::readRegularFile(container, captions::kCaptionFileName,
                                       captions::kMaxCaptionFileBytes);
    if (!bytes) {
        return;
    }
    auto payload = captions::CameraOverlayPayload::decode(*bytes);
    if (!payload) {
        return;
    }
    image::BitmapImageRef image = loadOverlayImage(container);

    util::MutexLocker guard(lock);
    if (!sameUtterance(payload->utteranceId, lastUtteranceId) && current &&
        !current->text.empty()) {
        previousLine = current->text;
    }
    lastUtteranceId = payload->utteranceId;
    current = std::move(*payload);
    overlayImage = std::move(image);
}

// Timer queue. A copy: the image is shared by reference and immutable.
CaptionSnapshot CaptionStore::snapshot() const {
    util::MutexLocker guard(lock);
    return CaptionSnapshot{current, previousLine, overlayImage};
}

}  // namespace orvane
