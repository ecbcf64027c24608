// orvane-camera as users run it, seen by real PipeWire clients: GStreamer's device monitor and
// pipewiresrc, pw-dump, ffmpeg through pw-v4l2. Also what it does without a daemon and when the
// daemon restarts under it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>

#include "platform/util/FileDescriptor.h"
#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

// Reads `frames` frames from the camera with pipewiresrc into a file; returns the file's size,
// or nullopt when gst-launch failed.
std::optional<uintmax_t> readFramesWithGStreamer(int frames, const std::string& target,
                                                 const EnvironmentChanges& env = {},
                                                 std::string* log = nullptr) {
    TempDir dir;
    const std::string file = dir.path() + "/frames.nv12";
    auto result = runCommand(
        {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + target,
         "num-buffers=" + std::to_string(frames), "!",
         "video/x-raw,format=NV12,width=1280,height=720", "!", "filesink", "location=" + file},
        30s, env);
    if (log) {
        *log = result.output;
    }
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? std::nullopt : std::optional<uintmax_t>(size);
}

// ffmpeg reading the camera through pw-v4l2, as a V4L2-only app does, with `output` as its
// output options.
std::vector<std::string> ffmpegThroughPwV4l2(const std::vector<std::string>& output) {
    std::vector<std::string> argv{"pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin",
                                  "-f",      "v4l2",   "-i",           "/dev/video0"};
    argv.insert(argv.end(), output.begin(), output.end());
    return argv;
}

// The camera's node by its object.serial, the only form of target pw-v4l2 honours.
EnvironmentChanges pwV4l2Target() {
    return {v4l2Target(kCameraNodeName)};
}

// Reads `frames` frames through pw-v4l2 into a file; returns the file's size, or nullopt when
// ffmpeg failed or did not finish.
std::optional<uintmax_t> readFramesThroughPwV4l2(int frames, std::string* log) {
    TempDir dir;
    const std::string file = dir.path() + "/frames.nv12";
    const auto result = runCommand(ffmpegThroughPwV4l2({"-frames:v", std::to_string(frames), "-f",
                                                        "rawvideo", "-pix_fmt", "nv12", file}),
                                   30s, pwV4l2Target());
    *log = result.output;
    if (result.exitStatus != 0) {
        return std::nullopt;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? std::nullopt : std::optional<uintmax_t>(size);
}

// orvane-camera running in the test command's PipeWire session.
class CameraInSession : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto problem = sessionProblem(requiredTools()); !problem.empty()) {
            GTEST_SKIP() << problem;
        }
        _camera = std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_CAMERA_BINARY});
        ASSERT_TRUE(waitForNode(kCameraNodeName, 15s)) << "the camera node did not appear\n"
                                                       << _camera->output();
    }
    void TearDown() override {
        if (_camera) {
            // A clean stop: the signal ends the run loop and the process exits 0 (sanitizers and
            // the leak checker report through the status).
            EXPECT_EQ(_camera->stop(SIGTERM), 0) << _camera->output();
        }
    }
    virtual std::vector<std::string> requiredTools() const { return {"pw-dump", "gst-launch-1.0"}; }

    std::unique_ptr<ChildProcess> _camera;
};

TEST_F(CameraInSession, NodeCarriesTheCameraProperties) {
    const auto node = findNode(kCameraNodeName);
    ASSERT_FALSE(node.is_null());
    const auto props = node["info"]["props"];
    const std::pair<const char*, const char*> expected[] = {
        {"media.class", "Video/Source"},
        {"media.role", "Camera"},
        {"node.description", "Orvane Camera"},
        {"device.vendor.name", "Orvane Labs"},
        {"device.product.name", "Orvane Camera"},
        {"device.bus", "virtual"},
        {"media.name", "Orvane Camera Stream"},
        {"orvane.stream.id", "5D2E8F1A-3B6C-4D7E-8A9B-0C1D2E3F4A5B"},
        {"orvane.device.id", "9A3C4B7E-6C4A-4E2B-9F5D-1B8A2C3D4E5F"},
    };
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(props.value(key, "<absent>"), value) << key;
    }
}

TEST_F(CameraInSession, DeviceMonitorListsTheCameraWithItsOneFormat) {
    if (!haveTool("gst-device-monitor-1.0")) {
        GTEST_SKIP() << "gst-device-monitor-1.0 is not installed (gstreamer1.0-plugins-base-apps)";
    }
    // Debian 12's gst-device-monitor-1.0 now and then aborts in its own teardown (heap
    // corruption, also with no camera in the session at all): ask it again, a few times at most.
    auto result = runCommand({"gst-device-monitor-1.0", "Video/Source"}, 30s);
    for (int attempt = 1;
         attempt < 3 && (result.exitStatus == 128 + SIGABRT || result.exitStatus == 128 + SIGSEGV);
         ++attempt) {
        result = runCommand({"gst-device-monitor-1.0", "Video/Source"}, 30s);
    }
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto at = result.output.find("name  : Orvane Camera");
    ASSERT_NE(at, std::string::npos) << result.output;
    const auto caps = result.output.find("caps", at);
    ASSERT_NE(caps, std::string::npos) << result.output;
    const std::string capsLine = result.output.substr(caps, result.output.find('\n', caps) - caps);
    EXPECT_NE(capsLine.find("format=NV12, width=1280, height=720, framerate=30/1"),
              std::string::npos)
        << capsLine;
}

TEST_F(CameraInSession, PipewiresrcReceivesFramesWithIncreasingPresentationTimes) {
    constexpr int kFrames = 20;
    // The size of what arrives: exactly kFrames whole 1280x720 NV12 pictures.
    std::string log;
    EXPECT_EQ(readFramesWithGStreamer(kFrames, kCameraNodeName, {}, &log),
              uintmax_t(kFrames) * kCameraFrameBytes)
        << log;

    // Their times, as fakesink reports each buffer.
    const auto result = runCommand(
        {"gst-launch-1.0", "-v", "pipewiresrc", std::string("target-object=") + kCameraNodeName,
         "num-buffers=" + std::to_string(kFrames), "!",
         "video/x-raw,format=NV12,width=1280,height=720", "!", "fakesink", "silent=false"},
        30s);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::vector<double> times;
    std::stringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto chain = line.find("chain ");
        if (chain == std::string::npos) {
            continue;
        }
        unsigned long bytes = 0;
        unsigned hours = 0, minutes = 0;
        double seconds = 0;
        const auto open = line.rfind('(', line.find(" bytes, dts"));
        const auto pts = line.find("pts: ", chain);
        ASSERT_TRUE(open != std::string::npos && pts != std::string::npos) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + open, "(%lu bytes", &bytes), 1) << line;
        ASSERT_EQ(std::sscanf(line.c_str() + pts, "pts: %u:%u:%lf", &hours, &minutes, &seconds), 3)
            << line;
        EXPECT_EQ(bytes, kCameraFrameBytes);
        times.push_back(hours * 3600.0 + minutes * 60.0 + seconds);
    }
    ASSERT_GE(times.size(), 2u) << result.output;
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]) << "buffer " << i;
    }
}

// orvane-camera with V4L2 apps (through pw-v4l2) as well as PipeWire clients.
class CameraWithV4l2Apps : public CameraInSession {
  protected:
    std::vector<std::string> requiredTools() const override {
        return {"pw-dump", "gst-launch-1.0", "pw-v4l2", "ffmpeg"};
    }

    // A V4L2 app and then a PipeWire client each read whole pictures.
    void expectNextAppsGetPictures(const std::string& when) {
        std::string log;
        EXPECT_EQ(readFramesThroughPwV4l2(3, &log), 3 * kCameraFrameBytes) << when << "\n" << log;
        EXPECT_EQ(readFramesWithGStreamer(5, kCameraNodeName, {}, &log), 5 * kCameraFrameBytes)
            << when << "\n"
            << log;
    }
};

TEST_F(CameraWithV4l2Apps, FfmpegThroughPwV4l2ReadsFrames) {
    constexpr int kFrames = 10;
    std::string log;
    EXPECT_EQ(readFramesThroughPwV4l2(kFrames, &log), uintmax_t(kFrames) * kCameraFrameBytes)
        << log;
    EXPECT_NE(log.find("1280x720"), std::string::npos) << log;
}

// Apps open and close the camera one after another (a call app probing it, a page reloading):
// each one, and a PipeWire client after them, gets its pictures.
TEST_F(CameraWithV4l2Apps, AppsThatCloseTheCameraLeaveItWorkingForTheNext) {
    for (int app = 1; app <= 3; ++app) {
        std::string log;
        EXPECT_EQ(readFramesThroughPwV4l2(3, &log), 3 * kCameraFrameBytes) << "app " << app << "\n"
                                                                           << log;
    }
    std::string log;
    EXPECT_EQ(readFramesWithGStreamer(5, kCameraNodeName, {}, &log), 5 * kCameraFrameBytes) << log;
}

// A consumer that is killed, frozen or stuck while it holds pictures takes nothing from the
// others: the next apps get pictures while it is in that state, and after it has gone.
TEST_F(CameraWithV4l2Apps, ConsumersThatDieOrStopReadingLeaveItWorkingForTheOthers) {
    TempDir dir;
    const std::string fifo = dir.path() + "/unread";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> gstreamerClient = gstreamerStreamingClient();
    struct Case {
        const char* name;
        std::vector<std::string> command;
        EnvironmentChanges env;
        const char* streamingText;  // in its output once pictures arrive
        int signal;                 // sent once it streams; 0 for none
    };
    const Case cases[] = {
        {"V4L2 app killed", ffmpegThroughPwV4l2({"-f", "null", "-"}), pwV4l2Target(), "Input #0",
         SIGKILL},
        {"V4L2 app frozen", ffmpegThroughPwV4l2({"-f", "null", "-"}), pwV4l2Target(), "Input #0",
         SIGSTOP},
        // Blocks opening its output, a pipe nobody reads, with the camera streaming.
        {"V4L2 app stuck writing", ffmpegThroughPwV4l2({"-y", "-f", "rawvideo", fifo}),
         pwV4l2Target(), "Input #0", 0},
        {"PipeWire client killed", gstreamerClient, {}, "chain", SIGKILL},
        {"PipeWire client frozen", gstreamerClient, {}, "chain", SIGSTOP},
    };
    for (const auto& c : cases) {
        ChildProcess consumer(c.command, c.env);
        ASSERT_TRUE(waitUntil(
            [&] { return consumer.output().find(c.streamingText) != std::string::npos; }, 30s))
            << c.name << ": never streamed\n"
            << consumer.output();
        if (c.signal != 0) {
            kill(consumer.pid(), c.signal);
        }
        expectNextAppsGetPictures(std::string(c.name) + ", while it stays");
        consumer.stop(SIGKILL);
        expectNextAppsGetPictures(std::string(c.name) + ", once it has gone");
    }
}

// Under systemd (Type=notify) the camera reports itself ready once its node is published.
TEST(CameraUnderServiceManager, ReportsReadyOnceTheNodeIsPublished) {
    if (auto problem = sessionProblem({"pw-dump"}); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    TempDir dir;
    const std::string socketPath = dir.path() + "/notify";
    const util::FileDescriptor fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    timeval timeout{20, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    ChildProcess camera({ORVANE_CAMERA_BINARY}, {"NOTIFY_SOCKET=" + socketPath});
    char buffer[64];
    const ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
    ASSERT_GT(n, 0) << "no notification within 20 s\n" << camera.output();
    EXPECT_EQ(std::string(buffer, size_t(n)), "READY=1");
    EXPECT_TRUE(waitForNode(kCameraNodeName, 10s)) << camera.output();
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.output();
}

// Without a reachable daemon the camera says which socket it tried and exits non-zero, at once.
TEST(CameraWithoutPipeWire, ExitsNonZeroNamingTheSocketAndRuntimeDir) {
    TempDir empty;
    struct Case {
        const char* name;
        EnvironmentChanges env;
        std::vector<std::string> expectedTexts;
    };
    const Case cases[] = {
        {"empty runtime dir",
         {"XDG_RUNTIME_DIR=" + empty.path(), "-PIPEWIRE_RUNTIME_DIR", "-PIPEWIRE_REMOTE",
          "-JOURNAL_STREAM"},
         {"orvane-camera: error: ", empty.path() + "/pipewire-0",
          "XDG_RUNTIME_DIR=" + empty.path()}},
        {"no runtime dir",
         {"-XDG_RUNTIME_DIR", "-PIPEWIRE_RUNTIME_DIR", "-PIPEWIRE_REMOTE", "-JOURNAL_STREAM"},
         {"orvane-camera: error: ", "pipewire-0", "XDG_RUNTIME_DIR is not set"}},
    };
    for (const auto& c : cases) {
        const auto result = runCommand({ORVANE_CAMERA_BINARY}, 30s, c.env);
        ASSERT_TRUE(result.exitStatus.has_value()) << c.name << ": did not exit\n" << result.output;
        EXPECT_EQ(*result.exitStatus, 1) << c.name << "\n" << result.output;
        for (const auto& text : c.expectedTexts) {
            EXPECT_NE(result.output.find(text), std::string::npos)
                << c.name << ": missing " << text << "\n"
                << result.output;
        }
    }
}

// The daemon dies under a running camera (a crash, a session restart): the camera stays up,
// publishes the same node again once PipeWire is back, and new clients read frames from it.
class CameraAcrossDaemonRestart : public PrivateSessionTest {};

TEST_F(CameraAcrossDaemonRestart, NodeComesBackByNameAndStreamsAgain) {
    PrivatePipeWireSession& session = this->session();
    const auto env = session.environment();
    ChildProcess camera({ORVANE_CAMERA_BINARY}, env);
    ASSERT_TRUE(waitForNode(kCameraNodeName, 15s, env)) << camera.output();
    std::string log;
    ASSERT_EQ(readFramesWithGStreamer(5, kCameraNodeName, env, &log), 5 * kCameraFrameBytes) << log;

    for (int restart = 1; restart <= 2; ++restart) {
        session.kill();
        // While the daemon is down the camera keeps running and retrying.
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(camera.running()) << camera.output();
        ASSERT_TRUE(session.start()) << session.logs();
        ASSERT_TRUE(waitForNode(kCameraNodeName, 15s, env)) << "restart " << restart << "\n"
                                                            << camera.output();
        EXPECT_EQ(readFramesWithGStreamer(5, kCameraNodeName, env, &log), 5 * kCameraFrameBytes)
            << "restart " << restart << "\n"
            << log << "\n"
            << camera.output();
    }
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.output();
}

}  // namespace
}  // namespace orvane::testing
