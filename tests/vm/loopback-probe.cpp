// loopback-probe: what the guest tests measure on the loopback device, as a plain V4L2 reader
// would see it (no library between, so the figures are the device's and the camera's).
//
//   loopback-probe read DEVICE FRAMES      open, stream FRAMES frames (mmap), print the time from
//                                          open to the first frame and the frame rate; exit 1
//                                          when a frame takes more than 10 s
//   loopback-probe held-read DEVICE FRAMES open first, wait (up to 60 s) until a writer has set
//                                          a format, then stream as `read` does on the same
//                                          descriptor (an app that held the device before the
//                                          camera came)
//   loopback-probe watch DEVICE SECONDS    stream for SECONDS and print, with the wall-clock time
//                                          (seconds since the epoch, as bash's EPOCHREALTIME),
//                                          each frame whose picture turns from the dark card to a
//                                          colourful one or back ("colour" or "card": how far the
//                                          top half's chroma lies from grey)
//   loopback-probe hold DEVICE SECONDS     open DEVICE and keep it open for SECONDS without
//                                          reading (run under PipeWire's daemon's name, it stands
//                                          for the daemon's hold on a device it publishes)
//   loopback-probe writes DEVICE SECONDS   how many frames went into DEVICE for SECONDS: frames
//                                          written by write() (inotify's IN_MODIFY, one each) and
//                                          buffers queued by the writer (their driver time stamps
//                                          changed; at most the device's buffer count). Looks
//                                          twice, each a moment short of what counts as a reader

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int control(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

int fail(const char* what) {
    std::fprintf(stderr, "loopback-probe: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// How far the top half of a YUYV picture's chroma lies from grey, on average (0 to 128): the
// card's dark grey and its caption bar stay near 0, colour bars are far above 20.
double chromaSpread(const uint8_t* picture, const v4l2_pix_format& pix) {
    long sum = 0;
    long samples = 0;
    for (uint32_t row = 0; row < pix.height / 2; row += 4) {
        const uint8_t* line = picture + size_t(row) * pix.bytesperline;
        for (uint32_t x = 1; x + 2 < pix.width * 2; x += 16) {
            sum += std::abs(int(line[x]) - 128) + std::abs(int(line[x + 2]) - 128);
            samples += 2;
        }
    }
    return samples ? double(sum) / double(samples) : 0;
}

double wallClockSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// frames < 0: stream for -frames seconds, printing each change of picture kind.
int readFrames(const char* device, int frames, bool waitForWriter) {
    auto opened = Clock::now();
    const int fd = open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail("open");
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    bool formatSet = control(fd, VIDIOC_G_FMT, &format) == 0;
    if (waitForWriter) {
        const auto start = Clock::now();
        while (!formatSet && msSince(start) < 60'000) {
            usleep(50'000);
            formatSet = control(fd, VIDIOC_G_FMT, &format) == 0;
        }
        // From here on the times are the writer's: how soon it serves a reader it found.
        opened = Clock::now();
    }
    if (!formatSet) {
        return fail("VIDIOC_G_FMT (no writer has set a format?)");
    }
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (control(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
        return fail("VIDIOC_REQBUFS");
    }
    std::vector<std::pair<void*, size_t>> maps;
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (control(fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            return fail("VIDIOC_QUERYBUF");
        }
        void* map = mmap(nullptr, buffer.length, PROT_READ, MAP_SHARED, fd, buffer.m.offset);
        if (map == MAP_FAILED) {
            return fail("mmap");
        }
        maps.emplace_back(map, buffer.length);
        if (control(fd, VIDIOC_QBUF, &buffer) < 0) {
            return fail("VIDIOC_QBUF");
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (control(fd, VIDIOC_STREAMON, &type) < 0) {
        return fail("VIDIOC_STREAMON");
    }
    double firstMs = 0;
    double secondMs = 0;
    Clock::time_point firstAt;
    const double watchSeconds = frames < 0 ? -frames : 0;
    const bool yuyv = format.fmt.pix.pixelformat == V4L2_PIX_FMT_YUYV;
    const char* lastKind = "";
    for (int n = 0; watchSeconds > 0 ? msSince(opened) < watchSeconds * 1000 : n < frames;) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, 10'000) <= 0) {
            std::fprintf(stderr, "loopback-probe: no frame within 10 s after %d frames\n", n);
            return 1;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (control(fd, VIDIOC_DQBUF, &buffer) < 0) {
            if (errno == EAGAIN) {
                continue;
            }
            return fail("VIDIOC_DQBUF");
        }
        if (n == 0) {
            firstMs = msSince(opened);
            firstAt = Clock::now();
        } else if (n == 1) {
            secondMs = msSince(opened);
        }
        ++n;
        if (watchSeconds > 0 && yuyv && buffer.index < maps.size()) {
            const double spread =
                chromaSpread(static_cast<const uint8_t*>(maps[buffer.index].first), format.fmt.pix);
            const char* kind = spread > 20 ? "colour" : "card";
            if (std::strcmp(kind, lastKind) != 0) {
                std::printf("%.3f %s (chroma spread %.1f, frame %d)\n", wallClockSeconds(), kind,
                            spread, n);
                std::fflush(stdout);
                lastKind = kind;
            }
        }
        if (control(fd, VIDIOC_QBUF, &buffer) < 0) {
            return fail("VIDIOC_QBUF");
        }
    }
    const double restMs = msSince(firstAt);
    (void)control(fd, VIDIOC_STREAMOFF, &type);
    for (auto& [map, length] : maps) {
        munmap(map, length);
    }
    close(fd);
    if (watchSeconds > 0) {
        return 0;
    }
    const char* fourcc = reinterpret_cast<const char*>(&format.fmt.pix.pixelformat);
    std::printf(
        "first frame %.0f ms, second frame %.0f ms after open; %d frames %ux%u %.4s, "
        "%.1f fps after the first\n",
        firstMs, secondMs, frames, format.fmt.pix.width, format.fmt.pix.height, fourcc,
        frames > 1 ? (frames - 1) * 1000.0 / restMs : 0.0);
    return 0;
}

// The driver's time stamp of each of its buffers, looked up without becoming a reader: the
// device is open for a moment only.
std::vector<std::pair<long, long>> bufferStamps(const char* device) {
    std::vector<std::pair<long, long>> stamps;
    const int fd = open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return stamps;
    }
    for (uint32_t index = 0; index < 32; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        // v4l2loopback 0.12 answers past its last buffer with the first again.
        if (control(fd, VIDIOC_QUERYBUF, &buffer) < 0 || (index > 0 && buffer.m.offset == 0)) {
            break;
        }
        stamps.emplace_back(buffer.timestamp.tv_sec, buffer.timestamp.tv_usec);
    }
    close(fd);
    return stamps;
}

int countWrites(const char* device, double seconds) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, device, IN_MODIFY) < 0) {
        return fail("inotify");
    }
    const auto before = bufferStamps(device);
    const auto start = Clock::now();
    long writes = 0;
    for (;;) {
        const double leftMs = seconds * 1000 - msSince(start);
        if (leftMs <= 0) {
            break;
        }
        pollfd ready{.fd = watch, .events = POLLIN, .revents = 0};
        if (poll(&ready, 1, int(leftMs) + 1) <= 0) {
            continue;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            writes += (event->mask & IN_MODIFY) ? 1 : 0;
        }
    }
    const auto after = bufferStamps(device);
    long queued = 0;
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        queued += before[i] != after[i] ? 1 : 0;
    }
    // A write() stamps a buffer too: counted once.
    std::printf("%ld\n", writes > 0 ? writes : queued);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
        return readFrames(argv[2], std::atoi(argv[3]), false);
    }
    if (argc == 4 && std::strcmp(argv[1], "held-read") == 0) {
        return readFrames(argv[2], std::atoi(argv[3]), true);
    }
    if (argc == 4 && std::strcmp(argv[1], "watch") == 0) {
        return readFrames(argv[2], -std::max(1, std::atoi(argv[3])), false);
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        const int fd = open(argv[2], O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return fail("open");
        }
        sleep(unsigned(std::max(1, std::atoi(argv[3]))));
        close(fd);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "writes") == 0) {
        return countWrites(argv[2], std::atof(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: loopback-probe read|held-read DEVICE FRAMES | writes DEVICE SECONDS\n");
    return 2;
}
