#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/image/PngDecoder.h"
#include "platform/log/SystemLog.h"
#include "platform/util/RegularFile.h"
#include "platform/util/UnicodeText.h"

namespace orvane {

namespace {

// A caption is one line of a transcript; a file larger than this is refused unread, like one that
// cannot be read, so a runaway companion costs neither memory nor time on the main thread.
constexpr size_t kMaxCaptionFileBytes = 1u << 20;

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

std::shared_ptr<CaptionStore> CaptionStore::create(CaptionUpdates updates) {
    std::shared_ptr<CaptionStore> store(new CaptionStore());
    store->reload();
    if (updates == CaptionUpdates::ReadOnce) {
        return store;
    }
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
        });
    if (observer) {
        store->_changeObserver = std::move(*observer);
    } else {
        log::error("Orvane Camera: caption changes will not be followed (no session bus): " +
                   observer.error());
    }
    return store;
}

CaptionStore::CaptionStore() : _pendingReload([this] { reload(); }) {}
CaptionStore::~CaptionStore() = default;

std::optional<std::filesystem::path> CaptionStore::containerURL() const {
    return captions::sharedContainerDirectory();
}

std::optional<std::filesystem::path> CaptionStore::fileURL() const {
    auto container = containerURL();
    if (!container) {
        return std::nullopt;
    }
    return *container / captions::kCaptionFileName;
}

std::optional<std::filesystem::path> CaptionStore::imageURL() const {
    auto container = containerURL();
    if (!container) {
        return std::nullopt;
    }
    return *container / captions::kOverlayImageFileName;
}

image::BitmapImageRef CaptionStore::loadOverlayImage() const {
    auto url = imageURL();
    if (!url) {
        return nullptr;
    }
    return image::decodePngFile(*url);
}

// Main thread. Reading and decoding happen before the lock; only the swap runs under it, so a
// frame tick never waits on file or image work. Any early end changes nothing.
void CaptionStore::reload() {
    ++_reloadCount;
    auto url = fileURL();
    if (!url) {
        return;
    }
    auto bytes = util::readRegularFile(*url, kMaxCaptionFileBytes);
    if (!bytes) {
        return;
    }
    auto payload = captions::CameraOverlayPayload::decode(*bytes);
    if (!payload) {
        return;
    }
    image::BitmapImageRef image = loadOverlayImage();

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
