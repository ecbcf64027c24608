#include "platform/v4l2/LoopbackDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Buffers asked of the driver. v4l2loopback 0.12 has as many as its max_buffers option (2 unless
// set) and gives no more; asking for fewer than it has would shrink every reader's queue too.
constexpr uint32_t kDriverBuffers = 4;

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

uint32_t LoopbackDevice::countOtherOpeners(const std::string& path, const std::string& procRoot) {
    struct stat node {};
    if (stat(path.c_str(), &node) != 0) {
        return 0;
    }
    // A device node is known by its device number (any node for it is the same device), any
    // other file by where it lives.
    auto isNode = [&node](const struct stat& other) {
        if (S_ISCHR(node.st_mode)) {
            return S_ISCHR(other.st_mode) && other.st_rdev == node.st_rdev;
        }
        return other.st_dev == node.st_dev && other.st_ino == node.st_ino;
    };
    DIR* processes = opendir(procRoot.c_str());
    if (!processes) {
        return 0;
    }
    const std::string self = std::to_string(getpid());
    uint32_t openers = 0;
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == self) {
            continue;
        }
        const std::string fdFolder = procRoot + "/" + pid + "/fd";
        DIR* descriptors = opendir(fdFolder.c_str());
        if (!descriptors) {
            continue;
        }
        while (const dirent* descriptor = readdir(descriptors)) {
            struct stat target {};
            if (descriptor->d_name[0] != '.' &&
                stat((fdFolder + "/" + descriptor->d_name).c_str(), &target) == 0 &&
                isNode(target)) {
                ++openers;
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return openers;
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
    LoopbackDevice device(std::move(fd), path, card, width, height);
    device.mapDriverBuffers();
    // Streaming makes us the device's writer in the driver's eyes, whichever way frames go in.
    // v4l2loopback 0.12 offers output again after a writer closes only if that writer streamed:
    // one that only wrote leaves the device refusing every later writer (the camera restarted)
    // until the module is reloaded.
    int outputType = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    (void)retryingIoctl(device.fd(), VIDIOC_STREAMON, &outputType);
    return device;
}

void LoopbackDevice::Unmap::operator()(uint8_t* address) const {
    munmap(address, length);
}

void LoopbackDevice::mapDriverBuffers() {
    const size_t frameSize = size_t(_width) * _height * 2;
    v4l2_requestbuffers request{};
    request.count = kDriverBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    if (retryingIoctl(_fd.get(), VIDIOC_REQBUFS, &request) < 0) {
        return;
    }
    std::vector<DriverBuffer> buffers;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (retryingIoctl(_fd.get(), VIDIOC_QUERYBUF, &buffer) < 0 || buffer.length < frameSize) {
            return;
        }
        void* memory = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, _fd.get(),
                            off_t(buffer.m.offset));
        if (memory == MAP_FAILED) {
            return;
        }
        buffers.push_back(
            {std::unique_ptr<uint8_t, Unmap>(static_cast<uint8_t*>(memory), Unmap{buffer.length}),
             buffer.m.offset});
    }
    _buffers = std::move(buffers);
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
      _chroma(size_t((width + 1) / 2) * 2) {}

bool LoopbackDevice::writePicture(video::PixelBuffer& picture) {
    if (picture.pixelFormat() != video::kPixelFormatNV12 || picture.width() != _width ||
        picture.height() != _height || picture.planeCount() != 2) {
        return true;
    }
    if (!_buffers.empty()) {
        switch (queuePicture(picture)) {
            case Queued::Yes:
                ++_framesWritten;
                return true;
            case Queued::DeviceGone:
                return false;
            case Queued::NoBufferFree:
                // Every buffer is with the driver: this frame goes in by write(), which the
                // driver copies into a buffer of its choosing.
                break;
            case Queued::Refused:
                // The driver stopped taking its own buffers back: write() from now on.
                _buffers.clear();
                break;
        }
    }
    return writeByCopy(picture);
}

LoopbackDevice::Queued LoopbackDevice::queuePicture(video::PixelBuffer& picture) {
    auto failed = [] { return errno == ENODEV ? Queued::DeviceGone : Queued::Refused; };
    // Take back what the driver is done with. v4l2loopback 0.12 hands back any buffer at once
    // (the one queued last), newer drivers the oldest or nothing yet (EAGAIN): either way the
    // frame goes into the free buffer that has waited longest, so a reader still busy with the
    // newest frame never sees it overwritten.
    if (std::any_of(_buffers.begin(), _buffers.end(), [](const auto& b) { return b.queued; })) {
        v4l2_buffer done{};
        done.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        done.memory = V4L2_MEMORY_MMAP;
        if (retryingIoctl(_fd.get(), VIDIOC_DQBUF, &done) == 0) {
            if (done.index < _buffers.size()) {
                _buffers[done.index].queued = false;
            }
        } else if (errno != EAGAIN) {
            return failed();
        }
    }
    DriverBuffer* chosen = nullptr;
    uint32_t index = 0;
    for (uint32_t i = 0; i < _buffers.size(); ++i) {
        if (!_buffers[i].queued && (!chosen || _buffers[i].queuedAs < chosen->queuedAs)) {
            chosen = &_buffers[i];
            index = i;
        }
    }
    if (!chosen) {
        return Queued::NoBufferFree;
    }
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    // Which memory the index stands for now: v4l2loopback 0.12 folds every index onto fewer
    // buffers when a reader asks for fewer than it has.
    if (retryingIoctl(_fd.get(), VIDIOC_QUERYBUF, &buffer) < 0) {
        return failed();
    }
    const auto memory = std::find_if(_buffers.begin(), _buffers.end(),
                                     [&](const auto& b) { return b.offset == buffer.m.offset; });
    const size_t frameSize = size_t(_width) * _height * 2;
    if (memory == _buffers.end() || buffer.length < frameSize) {
        errno = EINVAL;
        return Queued::Refused;
    }
    convertInto(picture, memory->memory.get());
    buffer.bytesused = uint32_t(frameSize);
    buffer.field = V4L2_FIELD_NONE;
    buffer.timestamp = {};  // stamped by the driver
    buffer.sequence = uint32_t(_framesWritten);
    if (retryingIoctl(_fd.get(), VIDIOC_QBUF, &buffer) < 0) {
        return failed();
    }
    chosen->queued = true;
    chosen->queuedAs = _framesWritten + 1;
    return Queued::Yes;
}

bool LoopbackDevice::writeByCopy(video::PixelBuffer& picture) {
    _frame.resize(size_t(_width) * _height * 2);
    convertInto(picture, _frame.data());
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

void LoopbackDevice::convertInto(video::PixelBuffer& picture, uint8_t* frame) {
    const int width = int(_width);
    const int height = int(_height);
    const int chromaWidth = (width + 1) / 2;
    uint8_t* u = _chroma.data();
    uint8_t* v = u + chromaWidth;
    const video::PixelBufferLock lock(picture, video::PixelBuffer::LockFlags::ReadOnly);
    const video::PixelBuffer& pixels = picture;
    const uint8_t* luma = pixels.baseAddressOfPlane(0);
    const uint8_t* chroma = pixels.baseAddressOfPlane(1);
    const int lumaStride = int(picture.bytesPerRowOfPlane(0));
    const int chromaStride = int(picture.bytesPerRowOfPlane(1));
    // Two rows of the picture at a time, sharing one chroma row: the chroma row is split into a
    // U row and a V row that stay in the cache, so the picture is read once and the frame
    // written once.
    for (int y = 0; y < height; y += 2) {
        libyuv::SplitUVPlane(chroma + size_t(y / 2) * chromaStride, chromaStride, u, chromaWidth, v,
                             chromaWidth, chromaWidth, 1);
        libyuv::I420ToYUY2(luma + size_t(y) * lumaStride, lumaStride, u, 0, v, 0,
                           frame + size_t(y) * width * 2, width * 2, width,
                           std::min(2, height - y));
    }
}

std::optional<uint32_t> LoopbackDevice::clientUsageOf(const v4l2_event& event) {
    if (event.type != kClientUsageEvent) {
        return std::nullopt;
    }
    ClientUsage usage{};
    std::memcpy(&usage, event.u.data, sizeof usage);
    return usage.count;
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
        if (const auto usage = clientUsageOf(event)) {
            newest = usage;
        }
        event = v4l2_event{};
    }
    return newest;
}

}  // namespace orvane::v4l2
