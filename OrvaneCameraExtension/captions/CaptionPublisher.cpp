#include "OrvaneCameraExtension/captions/CaptionPublisher.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/image/PngDecoder.h"
#include "platform/notify/NotificationPoster.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/RegularFile.h"

namespace orvane::captions {

namespace {

std::string describe(const std::filesystem::path& path, int errorNumber) {
    return path.string() + ": " + std::strerror(errorNumber);
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

util::Result<CaptionPublisher, std::string> CaptionPublisher::open() {
    auto folder = sharedContainerDirectory();
    if (!folder) {
        return std::string(kNoRuntimeDirectory);
    }
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        return describe(*folder, errno);
    }
    auto opened = openSharedContainer();
    if (!opened) {
        return opened.error().message;
    }
    return CaptionPublisher(std::move(*folder), std::move(*opened));
}

util::Result<void, std::string> CaptionPublisher::writeAtomically(const char* fileName,
                                                                  const std::string& bytes) const {
    // A fresh name beside the target, made by hand: mkstemp(3) takes a path, not a folder.
    std::string temporary;
    util::FileDescriptor fd;
    for (int attempt = 0; !fd; ++attempt) {
        // Built by appending: GCC 12 misreads "." + std::string(...) (and = ".") as an
        // overlapping copy.
        temporary.clear();
        temporary.push_back('.');
        temporary.append(fileName).append(".").append(std::to_string(g_random_int()));
        fd.reset(::openat(_folderFd.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && (errno != EEXIST || attempt == 100)) {
            return describe(_folder, errno);
        }
    }
    // No fsync: the rename alone keeps readers from ever seeing a half-written file, and the
    // runtime folder does not outlive the session, so a flush to disk would only make every caption
    // wait for the disk (tens of milliseconds on a busy one).
    const bool written = writeAll(fd.get(), bytes);
    const int writeErrno = errno;
    if (!fd.close() || !written) {
        ::unlinkat(_folderFd.get(), temporary.c_str(), 0);
        return describe(_folder / temporary, written ? errno : writeErrno);
    }
    if (::renameat(_folderFd.get(), temporary.c_str(), _folderFd.get(), fileName) != 0) {
        const int renameErrno = errno;
        ::unlinkat(_folderFd.get(), temporary.c_str(), 0);
        return describe(_folder / fileName, renameErrno);
    }
    return {};
}

util::Result<void, std::string> CaptionPublisher::writeCaption(
    const CameraOverlayPayload& payload) const {
    auto bytes = payload.encode();
    if (!bytes) {
        return std::string("the caption is not valid UTF-8");
    }
    if (bytes->size() > kMaxCaptionFileBytes) {
        return "the caption is larger than the camera reads (" +
               std::to_string(kMaxCaptionFileBytes >> 20) + " MiB as a caption file)";
    }
    return writeAtomically(kCaptionFileName, *bytes);
}

bool CaptionPublisher::keepEndThatFits(CameraOverlayPayload& payload) {
    bool cut = false;
    for (;;) {
        const auto bytes = payload.encode();
        if (!bytes || bytes->size() <= kMaxCaptionFileBytes || payload.text.empty()) {
            return cut;
        }
        // Escapes make the file larger than the text, never smaller: dropping the excess from the
        // text is the least that can fit, and a second round settles what escapes it held.
        size_t drop = std::min(bytes->size() - kMaxCaptionFileBytes, payload.text.size());
        while (drop < payload.text.size() &&
               (static_cast<unsigned char>(payload.text[drop]) & 0xc0) == 0x80) {
            ++drop;  // not inside a character
        }
        payload.text.erase(0, drop);
        cut = true;
    }
}

util::Result<void, std::string> CaptionPublisher::writeImage(
    const std::filesystem::path& png) const {
    // A file that is not there or may not be read gets the system's reason.
    if (::access(png.c_str(), R_OK) != 0) {
        return describe(png, errno);
    }
    // Through the camera's own bounded reader: a device or a FIFO given as FILE (/dev/zero) is
    // refused at once instead of being read without end.
    const auto read = util::readRegularFile(png, image::kMaxPngFileBytes);
    if (!read) {
        return png.string() + ": not a readable regular file of at most " +
               std::to_string(image::kMaxPngFileBytes >> 20) + " MiB";
    }
    const std::string& bytes = *read;
    const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!image::decodePng(data)) {
        return png.string() + ": not a PNG the camera can show (PNG only, at most " +
               std::to_string(image::kMaxPngSide) + " pixels a side and " +
               std::to_string(image::kMaxPngPixels / (1024 * 1024)) + " megapixels)";
    }
    return writeAtomically(kOverlayImageFileName, bytes);
}

util::Result<void, std::string> CaptionPublisher::removeImage() const {
    if (::unlinkat(_folderFd.get(), kOverlayImageFileName, 0) != 0 && errno != ENOENT) {
        return describe(_folder / kOverlayImageFileName, errno);
    }
    return {};
}

util::Result<void, std::string> CaptionPublisher::postChange() {
    if (!_poster) {
        auto poster = notify::NotificationPoster::connect(kChangeNotificationName);
        if (!poster) {
            return poster.error();
        }
        _poster = std::move(*poster);
    }
    return _poster->post();
}

}  // namespace orvane::captions
