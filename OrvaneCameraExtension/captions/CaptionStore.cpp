#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"

namespace orvane {

std::shared_ptr<CaptionStore> CaptionStore::create() {
    std::shared_ptr<CaptionStore> store(new CaptionStore());
    store->reload();
    return store;
}

CaptionStore::CaptionStore() = default;
CaptionStore::~CaptionStore() = default;

// Reading the shared folder lands with the caption feed.
void CaptionStore::reload() {}

CaptionSnapshot CaptionStore::snapshot() const {
    std::lock_guard guard(lock);
    return CaptionSnapshot{current, previousLine, overlayImage};
}

}  // namespace orvane
