#include "OrvaneCameraExtension/captions/CaptionStore.h"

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

std::shared_ptr<CaptionStore> CaptionStore::create(CaptionUpdates updates, CaptionLayout layout) {
    std::shared_ptr<CaptionStore> store(new CaptionStore(std::move(layout)));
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

CaptionStore::CaptionStore(CaptionLayout layout)
    : _state(std::make_shared<const CaptionState>()),
      _layout(std::move(layout)),
      _pendingReload([this] { reload(); }) {}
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

// A companion that updates its caption many times a second leaves the same overlay in place:
// the file's identity and times tell whether it changed, so an unchanged picture is not decoded
// again. Read from the very file that was looked at.
image::BitmapImageRef CaptionStore::loadOverlayImage(const util::FileDescriptor& container) {
    std::optional<util::OpenedFile> file =
        util::openRegularFile(container, captions::kOverlayImageFileName, image::kMaxPngFileBytes);
    if (!file) {
        _overlayFile.reset();
        _overlayImage = nullptr;
        return nullptr;
    }
    const struct stat& status = file->status;
    const FileIdentity identity{uint64_t(status.st_dev), uint64_t(status.st_ino),
                                uint64_t(status.st_size), int64_t(status.st_mtim.tv_sec),
                                int64_t(status.st_mtim.tv_nsec)};
    if (_overlayFile == identity) {
        return _overlayImage;
    }
    ++_imageDecodeCount;
    _overlayImage = image::decodePngFile(file->fd.get());
    _overlayFile = identity;
    if (!_overlayImage) {
        log::error(std::string("Orvane Camera: the overlay image ") +
                   captions::kOverlayImageFileName + " cannot be decoded; no overlay is shown");
    }
    return _overlayImage;
}

// The text the caption bar shows for this state, laid out; the line already made when the text is
// the same.
CaptionLineRef CaptionStore::layOut(const std::optional<captions::CameraOverlayPayload>& caption,
                                    const std::string& previous) const {
    if (!_layout || !caption || !caption->active) {
        return nullptr;
    }
    const std::string& shown = caption->text.empty() ? previous : caption->text;
    if (shown.empty()) {
        return nullptr;
    }
    CaptionLineRef before;
    {
        util::MutexLocker guard(_lock);
        before = _state->line;
    }
    if (before && before->shows(shown, before->frameWidth)) {
        return before;
    }
    return _layout(shown);
}

// Main thread. Reading, decoding and laying out happen before the lock; only the swap runs under
// it, so a frame tick never waits on file, image or text work. Any early end changes nothing.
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
    std::shared_ptr<const CaptionState> before;
    {
        util::MutexLocker guard(_lock);
        before = _state;
    }
    auto next = std::make_shared<CaptionState>();
    next->previous = before->previous;
    if (!sameUtterance(payload->utteranceId, _lastUtteranceId) && before->caption &&
        !before->caption->text.empty()) {
        next->previous = before->caption->text;
    }
    _lastUtteranceId = payload->utteranceId;
    next->caption = std::move(*payload);
    next->overlayImage = loadOverlayImage(container);
    next->line = layOut(next->caption, next->previous);

    util::MutexLocker guard(_lock);
    _state = std::move(next);
}

// Timer queue. The state is shared, never copied: the frame path costs the same for any caption.
CaptionSnapshot CaptionStore::snapshot() const {
    util::MutexLocker guard(_lock);
    return CaptionSnapshot(_state);
}

}  // namespace orvane
