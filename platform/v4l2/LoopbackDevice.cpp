#include "platform/v4l2/LoopbackDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <libyuv/convert_from.h>
#include <libyuv/planar_functions.h>

#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane::v4l2 {

namespace {

// v4l2loopback's private event (0.13 and later): a reader started or stopped streaming.
constexpr uint32_t kClientUsageEvent = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
struct ClientUsage {
    uint32_t count;
};

constexpr const char* kLoopbackDriver = "v4l2 loopback";

int retryingIoctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

std::string text(const uint8_t* field, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(field);
    return std::string(begin, strnlen(begin, size));
}

LoopbackDevice::OpenError failure(const std::string& path, const std::string& what) {
    const int errorNumber = errno;
    return {path + ": " + what + " (" + std::strerror(errorNumber) + ")", errorNumber};
}

}  // namespace

std::optional<std::string> LoopbackDevice::findByCardName(const std::string& cardName,
                                                          const std::string& sysfsRoot) {
    DIR* directory = opendir(sysfsRoot.c_str());
    if (!directory) {
        return std::nullopt;
    }
    // The lowest-numbered match, whatever order the directory lists them in.
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(directory)) {
        const std::string node = entry->d_name;
        if (!node.starts_with("video")) {
            continue;
        }
        std::ifstream nameFile(sysfsRoot + "/" + node + "/name");
        std::string name;
        if (std::getline(nameFile, name) && name == cardName) {
            matches.push_back(node);
        }
    }
    closedir(directory);
    if (matches.empty()) {
        return std::nullopt;
    }
    std::sort(matches.begin(), matches.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return "/dev/" + matches.front();
}

util::Result<LoopbackDevice, LoopbackDevice::OpenError> LoopbackDevice::openForWriting(
    const std::string& path, uint32_t width, uint32_t height, uint32_t framesPerSecond) {
    // Non-blocking: a write never waits for a reader.
    util::FileDescriptor fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return failure(path, "cannot open the device");
    }
    v4l2_capability capability{};
    if (retryingIoctl(fd.get(), VIDIOC_QUERYCAP, &capability) < 0) {
        return failure(path, "not a V4L2 device");
    }
    const std::string driver = text(capability.driver, sizeof capability.driver);
    const std::string card = text(capability.card, sizeof capability.card);
    if (driver != kLoopbackDriver) {
        return OpenError{path + ": not a v4l2loopback device (driver \"" + driver + "\")", EINVAL};
    }
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                              ? capability.device_caps
                              : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
        return OpenError{path + ": the device takes no output now (another program writes it)",
                         EBUSY};
    }

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = width * 2;
    format.fmt.pix.sizeimage = width * height * 2;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
    format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    if (retryingIoctl(fd.get(), VIDIOC_S_FMT, &format) < 0) {
        return failure(path, "the device refused YUYV " + std::to_string(width) + "x" +
                                 std::to_string(height));
    }
    if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || format.fmt.pix.width != width ||
        format.fmt.pix.height != height || format.fmt.pix.sizeimage < width * height * 2) {
        // Another writer fixed the format before us (v4l2loopback's keep_format).
        return OpenError{path + ": the device keeps another format", EINVAL};
    }
    // The frame rate readers are told; pacing is ours. A driver that ignores it still works.
    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    rate.parm.output.timeperframe.numerator = 1;
    rate.parm.output.timeperframe.denominator = framesPerSecond;
    (void)retryingIoctl(fd.get(), VIDIOC_S_PARM, &rate);
    // Streaming makes us the device's writer in the driver's eyes. v4l2loopback 0.12 offers
    // output again after a writer closes only if that writer streamed: one that only wrote
    // leaves the device refusing every later writer (the camera restarted) until the module is
    // reloaded. Frames still go in by write(); a driver that wants buffers first may refuse.
    int outputType = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    (void)retryingIoctl(fd.get(), VIDIOC_STREAMON, &outputType);

    return LoopbackDevice(std::move(fd), path, card, width, height);
}

LoopbackDevice LoopbackDevice::adopt(util::FileDescriptor fd, std::string path, uint32_t width,
                                     uint32_t height) {
    return LoopbackDevice(std::move(fd), std::move(path), "", width, height);
}

LoopbackDevice::LoopbackDevice(util::FileDescriptor fd, std::string path, std::string cardName,
                               uint32_t width, uint32_t height)
    : _fd(std::move(fd)),
      _path(std::move(path)),
      _cardName(std::move(cardName)),
      _width(width),
      _height(height),
      _frame(size_t(width) * height * 2),
      _chroma(size_t(width / 2) * (height / 2) * 2) {}

bool LoopbackDevice::writePicture(video::PixelBuffer& picture) {
    if (picture.pixelFormat() != video::kPixelFormat420YpCbCr8BiPlanarVideoRange ||
        picture.width() != _width || picture.height() != _height || picture.planeCount() != 2) {
        return true;
    }
    const int width = int(_width);
    const int height = int(_height);
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    uint8_t* u = _chroma.data();
    uint8_t* v = u + size_t(chromaWidth) * chromaHeight;
    const video::PixelBufferLock lock(picture, video::PixelBuffer::LockFlags::ReadOnly);
    const video::PixelBuffer& pixels = picture;
    libyuv::SplitUVPlane(pixels.baseAddressOfPlane(1), int(picture.bytesPerRowOfPlane(1)), u,
                         chromaWidth, v, chromaWidth, chromaWidth, chromaHeight);
    libyuv::I420ToYUY2(pixels.baseAddressOfPlane(0), int(picture.bytesPerRowOfPlane(0)), u,
                       chromaWidth, v, chromaWidth, _frame.data(), width * 2, width, height);

    // v4l2loopback takes a frame in one write; a file or pipe may take it in parts.
    size_t written = 0;
    while (written < _frame.size()) {
        const ssize_t n = write(_fd.get(), _frame.data() + written, _frame.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += size_t(n);
    }
    ++_framesWritten;
    return true;
}

bool LoopbackDevice::subscribeToClientUsage() {
    v4l2_event_subscription subscription{};
    subscription.type = kClientUsageEvent;
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    return retryingIoctl(_fd.get(), VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;
}

std::optional<uint32_t> LoopbackDevice::takeClientUsage() {
    std::optional<uint32_t> newest;
    v4l2_event event{};
    while (retryingIoctl(_fd.get(), VIDIOC_DQEVENT, &event) == 0) {
        if (event.type == kClientUsageEvent) {
            ClientUsage usage{};
            std::memcpy(&usage, event.u.data, sizeof usage);
            newest = usage.count;
        }
        event = v4l2_event{};
    }
    return newest;
}

}  // namespace orvane::v4l2
