#include "OrvaneCameraExtension/captions/CaptionPublisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>

#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/image/PngDecoder.h"
#include "platform/notify/NotificationPoster.h"
#include "platform/util/FileDescriptor.h"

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
        return std::string(
            "XDG_RUNTIME_DIR is not set to an absolute path, so there is no shared folder");
    }
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        return describe(*folder, errno);
    }
    struct stat status {};
    if (::stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return folder->string() + ": not a folder";
    }
    return CaptionPublisher(std::move(*folder));
}

util::Result<void, std::string> CaptionPublisher::writeAtomically(const char* fileName,
                                                                  const std::string& bytes) const {
    const std::filesystem::path target = _folder / fileName;
    // Built by appending: GCC 12 at -O3 misreads "." + std::string(...) as an overlapping copy.
    std::string temporaryName = ".";
    temporaryName.append(fileName).append(".XXXXXX");
    std::string temporary = (_folder / temporaryName).string();
    util::FileDescriptor fd(::mkstemp(temporary.data()));
    if (!fd) {
        return describe(_folder, errno);
    }
    const bool written = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    const int writeErrno = errno;
    if (!fd.close() || !written) {
        ::unlink(temporary.c_str());
        return describe(temporary, written ? errno : writeErrno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameErrno = errno;
        ::unlink(temporary.c_str());
        return describe(target, renameErrno);
    }
    return {};
}

util::Result<void, std::string> CaptionPublisher::writeCaption(
    const CameraOverlayPayload& payload) const {
    auto bytes = payload.encode();
    if (!bytes) {
        return std::string("the caption is not valid UTF-8");
    }
    return writeAtomically(kCaptionFileName, *bytes);
}

util::Result<void, std::string> CaptionPublisher::writeImage(
    const std::filesystem::path& png) const {
    std::ifstream in(png, std::ios::binary);
    if (!in) {
        return describe(png, errno);
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return png.string() + ": read error";
    }
    const auto data = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!image::decodePng(data)) {
        return png.string() + ": not a PNG the camera can show (PNG only, at most " +
               std::to_string(image::kMaxPngSide) + " pixels a side and " +
               std::to_string(image::kMaxPngPixels / (1024 * 1024)) + " megapixels)";
    }
    return writeAtomically(kOverlayImageFileName, bytes);
}

util::Result<void, std::string> CaptionPublisher::removeImage() const {
    const std::filesystem::path target = _folder / kOverlayImageFileName;
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return describe(target, errno);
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
