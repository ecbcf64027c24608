#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"
#include "OrvaneCameraExtension/captions/CaptionLine.h"
#include "platform/image/BitmapImage.h"
#include "platform/notify/NotificationObserver.h"
#include "platform/runloop/CoalescedCall.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/Mutex.h"

namespace orvane {

// The caption state one change produced, made once per reload and shared read-only.
struct CaptionState {
    std::optional<captions::CameraOverlayPayload> caption;
    std::string previous;
    image::BitmapImageRef overlayImage;
    // The caption bar's line for what the state shows (the caption's text, or the previous line
    // while the new utterance has no text yet); none when it shows no text or the store lays out
    // nothing.
    CaptionLineRef line;
};

// The consistent view of the caption state the renderer takes once per frame: it shares the
// state instead of copying a caption that may be a megabyte long.
struct CaptionSnapshot {
    explicit CaptionSnapshot(std::shared_ptr<const CaptionState> shared)
        : state(std::move(shared)),
          caption(state->caption),
          previous(state->previous),
          overlayImage(state->overlayImage),
          line(state->line) {}

    std::shared_ptr<const CaptionState> state;
    const std::optional<captions::CameraOverlayPayload>& caption;
    const std::string& previous;
    const image::BitmapImageRef& overlayImage;
    const CaptionLineRef& line;
};

// Reads the caption file and overlay image the companion publishes in the shared folder, keeps
// the last good caption, the line shown before the current utterance and the decoded image, and
// reloads when the companion posts its change notification. A reload decodes the image again, so
// notifications that arrive while one runs are answered together by one reload after it: a
// companion that notifies faster than images decode never builds a queue, and the last reload
// reads the newest files.
//
// The caption bar's line is laid out here too, with the layout the store was made with, so that a
// caption that takes long to typeset delays the next reload, never a frame. The overlay image is
// decoded again only when its file changed.
//
// Threads: created, reloaded and destroyed on the main thread (notifications arrive on its main
// loop); snapshot() is called from the frame timer's queue. `_lock` guards `_state`; the fields
// after it are the main thread's.
// Whether the captions follow the companion's change notifications (the camera) or are read once
// (a snapshot, which needs no session bus).
enum class CaptionUpdates { Followed, ReadOnce };

class CaptionStore : public std::enable_shared_from_this<CaptionStore> {
  public:
    // Reads once, then (Followed) subscribes to the change notification. Without a layout the
    // state carries no caption line.
    static std::shared_ptr<CaptionStore> create(CaptionUpdates updates = CaptionUpdates::Followed,
                                                CaptionLayout layout = nullptr);
    ~CaptionStore();
    CaptionStore(const CaptionStore&) = delete;
    CaptionStore& operator=(const CaptionStore&) = delete;

    // Main thread, at creation and for change notifications: reads the caption file and the
    // overlay image again. A missing or refused caption file changes nothing.
    void reload();
    // Any thread (the frame timer's queue): the current caption state, shared, never copied.
    CaptionSnapshot snapshot() const;
    // Any thread: how many reloads have started so far, and how many overlay images they decoded.
    uint64_t reloadCount() const { return _reloadCount.load(); }
    uint64_t imageDecodeCount() const { return _imageDecodeCount.load(); }

  private:
    explicit CaptionStore(CaptionLayout layout);

    // The shared folder, looked up and opened afresh for every reload; both files are read
    // through it. Empty when there is none or it is refused (said once, when that begins).
    util::FileDescriptor openContainer();
    // The overlay image as its file now is: the one decoded before while the file is unchanged.
    image::BitmapImageRef loadOverlayImage(const util::FileDescriptor& container);
    CaptionLineRef layOut(const std::optional<captions::CameraOverlayPayload>& caption,
                          const std::string& previous) const;

    mutable util::Mutex _lock;
    std::shared_ptr<const CaptionState> _state GUARDED_BY(_lock);

    const CaptionLayout _layout;
    std::optional<std::string> _lastUtteranceId;
    // What the overlay file was when `_overlayImage` was decoded from it (none: not decoded).
    struct FileIdentity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> _overlayFile;
    image::BitmapImageRef _overlayImage;

    std::atomic<uint64_t> _reloadCount{0};
    std::atomic<uint64_t> _imageDecodeCount{0};
    // Whether the last reload refused the shared folder, so a refusal is logged once (main thread).
    bool _containerRefused = false;
    // The one reload that answers every notification since the last one started (main thread).
    runloop::CoalescedCall _pendingReload;
    // The change-notification subscription; it waits for a session bus that is not there yet.
    std::unique_ptr<notify::NotificationObserver> _changeObserver;
};

}  // namespace orvane
