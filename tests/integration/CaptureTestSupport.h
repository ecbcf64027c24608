#pragma once

// Shared by the capture integration tests: a fake camera (a GStreamer pipeline publishing a
// Video/Source node on the test session's PipeWire) and the device source's capture operations,
// run on its capture queue with a deadline so a hang stops the test instead of stalling it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/capture/PipeWireConnection.h"
#include "support/DeviceSourceTestAccess.h"

namespace orvane {

namespace capturetest {

// Reading output frames (NV12, video range, BT.601) for the picture a fake camera sends.
struct Rgb {
    double r, g, b;
};

struct Nv12View {
    const uint8_t* luma;
    size_t lumaStride;
    const uint8_t* chroma;
    size_t chromaStride;

    static Nv12View of(const video::PixelBuffer& frame) {
        return {frame.baseAddressOfPlane(0), frame.bytesPerRowOfPlane(0), frame.baseAddressOfPlane(1),
                frame.bytesPerRowOfPlane(1)};
    }
    // A tightly packed 1280x720 frame as a client receives it.
    static Nv12View packed(const uint8_t* frame) { return {frame, 1280, frame + 1280 * 720, 1280}; }

    // One pixel as RGB; row 0 is the top of the picture.
    Rgb pixel(size_t x, size_t y) const {
        const double yy = 1.164 * (luma[y * lumaStride + x] - 16);
        const uint8_t* c = chroma + (y / 2) * chromaStride + (x / 2) * 2;
        const double u = c[0] - 128.0;
        const double v = c[1] - 128.0;
        return {yy + 1.596 * v, yy - 0.813 * v - 0.391 * u, yy + 2.018 * u};
    }
};

inline bool nearColour(const Rgb& got, const Rgb& want) {
    constexpr double kTolerance = 48;
    return std::fabs(got.r - want.r) < kTolerance && std::fabs(got.g - want.g) < kTolerance &&
           std::fabs(got.b - want.b) < kTolerance;
}

// Where the SMPTE bars of a 1280x720 camera picture, shown at scale 1, lie in the frame.
inline constexpr size_t kBarWidth = 1280 / 7;
inline constexpr size_t kBarRow = 720 / 4;

inline bool showsTheBars(const Nv12View& frame) {
    return nearColour(frame.pixel(kBarWidth / 2, kBarRow), {255, 255, 255}) &&
           nearColour(frame.pixel(kBarWidth * 3 / 2, kBarRow), {255, 255, 0}) &&
           nearColour(frame.pixel(kBarWidth * 5 / 2, kBarRow), {0, 255, 255}) &&
           nearColour(frame.pixel(kBarWidth * 13 / 2, kBarRow), {0, 0, 255});
}

// The card's dark background where the bars were.
inline bool showsTheCard(const Nv12View& frame) {
    const Rgb dark{10, 10, 15};
    return nearColour(frame.pixel(kBarWidth / 2, kBarRow), dark) &&
           nearColour(frame.pixel(kBarWidth * 3 / 2, kBarRow), dark) &&
           nearColour(frame.pixel(kBarWidth * 13 / 2, kBarRow), dark);
}

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;

// Runs `work` on the capture queue and waits for it. A capture operation that does not finish
// within the deadline hangs the camera: the test program stops there with the reason, rather
// than stalling until the test runner's timeout or leaving `work` to run on a finished test.
template <typename F>
void onCaptureQueue(Access& access, F work) {
    constexpr std::chrono::seconds kDeadline{20};
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    access.captureQueue().async([&access, work, done] {
        work(access);
        done->set_value();
    });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "a capture operation hung for %llds\n", (long long)kDeadline.count());
        std::abort();
    }
}

inline void startCapture(Access& access) {
    onCaptureQueue(access, [](Access& a) { a.startCaptureIfNeeded(); });
}
inline void stopCapture(Access& access) {
    onCaptureQueue(access, [](Access& a) { a.stopCapture(); });
}
inline std::shared_ptr<capture::CaptureSession> captureSession(Access& access) {
    std::shared_ptr<capture::CaptureSession> session;
    onCaptureQueue(access, [&session](Access& a) { session = a.captureSession(); });
    return session;
}
inline capture::CaptureDeviceRef preferredCamera(Access& access) {
    capture::CaptureDeviceRef camera;
    onCaptureQueue(access, [&camera](Access& a) { camera = a.preferredCamera(); });
    return camera;
}

// A child process started for the test and ended by its process id.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // The child dies with the test's thread, so a test that crashes leaves no fake camera
        // behind. Between fork and exec only async-signal-safe calls are made.
        _pid = ::fork();
        if (_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() { stop(SIGTERM); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when fork failed; a program that cannot be run exits with status 127.
    bool started() const { return _pid > 0; }

    // Sends `signal`, waits up to 3 s, then kills; reaps the child.
    void stop(int signal) {
        if (_pid <= 0) {
            return;
        }
        ::kill(_pid, signal);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

    // Runs to completion (up to 20 s) and returns the exit status, -1 when it did not end.
    int wait() {
        for (int i = 0; i < 2000 && _pid > 0; ++i) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop(SIGKILL);
        return -1;
    }

  private:
    pid_t _pid = -1;
};

enum class FakeFormat { YUY2, NV12, MJPG };

// `gst-launch-1.0 videotestsrc ! ... ! pipewiresink` publishing SMPTE colour bars as a camera.
inline std::unique_ptr<ChildProcess> startFakeCamera(const std::string& description,
                                                     FakeFormat format,
                                                     const std::string& nodeName = "fakecam") {
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "videotestsrc", "is-live=true",
                                  "pattern=smpte",  "!"};
    switch (format) {
        case FakeFormat::YUY2:
            argv.insert(argv.end(),
                        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", "!"});
            break;
        case FakeFormat::NV12:
            argv.insert(argv.end(),
                        {"video/x-raw,format=NV12,width=1280,height=720,framerate=30/1", "!"});
            break;
        case FakeFormat::MJPG:
            argv.insert(argv.end(), {"video/x-raw,format=I420,width=1280,height=720,framerate=30/1",
                                     "!", "jpegenc", "quality=95", "!"});
            break;
    }
    // gst-launch parses its arguments again as one pipeline text: the structure is quoted as a
    // whole and the description inside it once more, so a name with spaces survives.
    argv.insert(argv.end(),
                {"pipewiresink", "mode=provide",
                 "stream-properties=\"props,media.class=Video/Source,node.name=" + nodeName +
                     ",node.description=\\\"" + description + "\\\",media.role=Camera\""});
    return std::make_unique<ChildProcess>(argv);
}

// Why these tests cannot run here, or empty when they can.
inline std::string missingPrerequisite() {
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        return "no XDG_RUNTIME_DIR: run under scripts/with-pipewire";
    }
    capture::CaptureError error;
    if (!capture::captureConnection(error)) {
        return "no PipeWire daemon: " + error.localizedDescription;
    }
    ChildProcess inspect({"gst-inspect-1.0", "pipewiresink"});
    if (!inspect.started() || inspect.wait() != 0) {
        return "GStreamer's pipewiresink is not installed";
    }
    return {};
}

inline std::vector<capture::CaptureDeviceRef> listCameras() {
    return capture::CaptureDeviceDiscoverySession::discoverySession(
               {capture::CaptureDeviceType::BuiltInWideAngleCamera,
                capture::CaptureDeviceType::External, capture::CaptureDeviceType::ContinuityCamera},
               capture::MediaType::Video, capture::CaptureDevicePosition::Unspecified)
        ->devices();
}

// Waits (up to `timeout`) until discovery lists a camera with this name, or none with it when
// `present` is false.
inline bool waitForCamera(const std::string& name, bool present,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        bool found = false;
        for (const auto& device : listCameras()) {
            found = found || device->localizedName() == name;
        }
        if (found == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Polls `condition` every 10 ms up to `timeout`.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(8000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

}  // namespace capturetest
}  // namespace orvane
