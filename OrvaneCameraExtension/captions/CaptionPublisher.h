#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"
#include "platform/notify/NotificationPoster.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/Result.h"

namespace orvane::captions {

// The companion's side of the shared folder: writes the caption file and the overlay image and
// posts the change notification, as orvane-caption does for users and tests. The camera itself
// never writes to the folder.
//
// Every file is written whole to a temporary file in the same folder and then renamed over the
// old one, so the camera never reads half a file. Errors come back as text for the user.
// Not thread-safe; one thread at a time.
class CaptionPublisher {
  public:
    // Finds the shared folder and creates it with mode 0700 when missing. The reason when
    // XDG_RUNTIME_DIR is not set to an absolute path, the folder cannot be made, or it is refused
    // (a symbolic link, another user's, or writable by others: see openSharedContainer). Every
    // file is then written, renamed and removed inside the folder that was checked.
    static util::Result<CaptionPublisher, std::string> open();

    const std::filesystem::path& folder() const { return _folder; }

    // Each gives the reason when it fails. A caption whose file would be larger than the camera
    // reads (kMaxCaptionFileBytes) is not written: see keepEndThatFits.
    util::Result<void, std::string> writeCaption(const CameraOverlayPayload& payload) const;
    // Copies a PNG file in as the overlay image, after checking that the camera can decode it.
    util::Result<void, std::string> writeImage(const std::filesystem::path& png) const;
    // Removes the overlay image; no image there is success too.
    util::Result<void, std::string> removeImage() const;
    // Tells the camera to read the folder again. The first post opens a session-bus connection
    // that the publisher keeps, so a feed of many captions is one bus client.
    util::Result<void, std::string> postChange();

    // Cuts the beginning of the caption's text, on a character boundary, until its file fits
    // what the camera reads; the caption bar shows the end of a long text anyway, so a growing
    // transcript keeps its newest words. True when anything was cut.
    static bool keepEndThatFits(CameraOverlayPayload& payload);

  private:
    CaptionPublisher(std::filesystem::path folder, util::FileDescriptor folderFd)
        : _folder(std::move(folder)), _folderFd(std::move(folderFd)) {}
    util::Result<void, std::string> writeAtomically(const char* fileName,
                                                    const std::string& bytes) const;

    std::filesystem::path _folder;  // for messages; files are reached through _folderFd
    util::FileDescriptor _folderFd;
    std::unique_ptr<notify::NotificationPoster> _poster;
};

}  // namespace orvane::captions
