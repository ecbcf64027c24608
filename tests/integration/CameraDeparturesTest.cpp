// However the last client left the camera (it ended, read slowly, was killed or frozen, took one
// snapshot, was a V4L2 app, left with another), the next one gets its frames; and when a client
// is killed while another streams, the one that stays keeps getting frames. Real clients against
// orvane-camera in the test command's PipeWire session. bench/departures runs the same table many
// times and measures how long the next client waits.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

constexpr const char* kNodeName = "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f";
constexpr size_t kFrameBytes = 1280 * 720 * 3 / 2;
constexpr int kNextClientFrames = 30;

// A GStreamer client that prints a line for every frame it receives.
std::vector<std::string> streamingClient() {
    return {"gst-launch-1.0",
            "-v",
            "pipewiresrc",
            std::string("target-object=") + kNodeName,
            "!",
            "video/x-raw",
            "!",
            "fakesink",
            "silent=false"};
}

size_t framesSeen(const ChildProcess& client) {
    const std::string output = client.output();
    size_t count = 0;
    for (size_t at = output.find("chain "); at != std::string::npos;
         at = output.find("chain ", at + 1)) {
        ++count;
    }
    return count;
}

bool waitForFrames(const ChildProcess& client, size_t frames) {
    return waitUntil([&] { return framesSeen(client) >= frames; }, 30s);
}

// Frames a client streaming until it is signalled, then `signal` (SIGSTOP: frozen for a second,
// then killed).
void leaveBySignal(int signal, int clients = 1) {
    std::vector<std::unique_ptr<ChildProcess>> leaving;
    for (int i = 0; i < clients; ++i) {
        leaving.push_back(std::make_unique<ChildProcess>(streamingClient()));
    }
    for (const auto& client : leaving) {
        ASSERT_TRUE(waitForFrames(*client, 5)) << "the leaving client never streamed\n"
                                               << client->output();
    }
    for (const auto& client : leaving) {
        kill(client->pid(), signal);
    }
    if (signal == SIGSTOP) {
        std::this_thread::sleep_for(1s);
    }
    for (const auto& client : leaving) {
        client->stop(SIGKILL);
    }
}

void leaveWithCommand(const std::vector<std::string>& argv, const EnvironmentChanges& env = {}) {
    const auto result = runCommand(argv, 30s, env);
    ASSERT_TRUE(result.exitStatus.has_value()) << "the leaving client hung\n" << result.output;
}

class CameraDepartures : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto problem = sessionProblem({"pw-dump", "gst-launch-1.0", "pw-v4l2", "ffmpeg"});
            !problem.empty()) {
            GTEST_SKIP() << problem;
        }
        startCamera();
    }
    void TearDown() override { stopCamera(); }

    void startCamera() {
        _camera = std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_CAMERA_BINARY});
        ASSERT_TRUE(waitForNode(kNodeName, 15s)) << "the camera node did not appear\n"
                                                 << _camera->output();
    }
    void stopCamera() {
        if (_camera) {
            // A clean stop: sanitizers and the leak checker report through the status.
            EXPECT_EQ(_camera->stop(SIGTERM), 0) << _camera->output();
            _camera.reset();
            // Until the node has gone, a client would find the old one.
            EXPECT_TRUE(waitUntil([] { return findNode(kNodeName).is_null(); }, 15s));
        }
    }

    std::unique_ptr<ChildProcess> _camera;
};

// Each way of leaving, twice, on a camera of its own (the first client to leave a fresh camera
// met the fault most often), each followed 0.3 s later by a client that must get 30 whole
// pictures. Before, a slow reader, a killed or frozen client and two clients leaving together left
// pictures queued that nothing took back, and no later client got a single frame.
TEST_F(CameraDepartures, TheNextClientGetsItsFramesHoweverTheLastOneLeft) {
    const std::string target = std::string("target-object=") + kNodeName;
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"ended normally",
         [&] {
             leaveWithCommand({"gst-launch-1.0", "-q", "pipewiresrc", target, "num-buffers=30", "!",
                               "video/x-raw", "!", "fakesink"});
         }},
        // As a user met it: the reader takes its frames half a second late.
        {"slow reader",
         [&] {
             leaveWithCommand({"sh", "-c",
                               "gst-launch-1.0 -q pipewiresrc " + target +
                                   " num-buffers=3 ! video/x-raw ! fdsink fd=1 | "
                                   "(sleep 0.5; cat >/dev/null)"});
         }},
        {"SIGKILL mid-stream", [] { leaveBySignal(SIGKILL); }},
        {"SIGSTOP then killed", [] { leaveBySignal(SIGSTOP); }},
        {"two clients at once", [] { leaveBySignal(SIGTERM, 2); }},
        {"one-frame PNG snapshot",
         [&] {
             leaveWithCommand({"gst-launch-1.0", "-q", "pipewiresrc", target, "num-buffers=1", "!",
                               "video/x-raw", "!", "videoconvert", "!", "pngenc", "!", "filesink",
                               "location=" + dir.path() + "/snapshot.png"});
         }},
        {"pw-v4l2 ffmpeg",
         [&] {
             leaveWithCommand({"pw-v4l2", "ffmpeg", "-hide_banner", "-nostdin", "-f", "v4l2", "-i",
                               "/dev/video0", "-frames:v", "10", "-f", "null", "-"},
                              {v4l2Target(kNodeName)});
         }},
    };
    const std::string frames = dir.path() + "/frames.nv12";
    for (const auto& c : cases) {
        stopCamera();
        startCamera();
        for (int round = 1; round <= 2; ++round) {
            c.leave();
            std::this_thread::sleep_for(300ms);
            const auto next = runCommand({"gst-launch-1.0", "-q", "pipewiresrc", target,
                                          "num-buffers=" + std::to_string(kNextClientFrames), "!",
                                          "video/x-raw,format=NV12,width=1280,height=720", "!",
                                          "filesink", "location=" + frames},
                                         30s);
            std::error_code error;
            const auto size = std::filesystem::file_size(frames, error);
            EXPECT_TRUE(next.exitStatus == 0 && !error && size == kNextClientFrames * kFrameBytes)
                << c.name << ", round " << round << ": the next client got "
                << (error ? 0 : size / kFrameBytes) << " of " << kNextClientFrames << " frames\n"
                << next.output << "\ncamera:\n"
                << _camera->output();
            std::filesystem::remove(frames, error);
        }
    }
}

// A client streams throughout while others start and are killed mid-stream one after another.
// A killed client leaves buffers it held marked busy; PipeWire alone (a bare producer) never hands
// them back, and from the second to fourth kill on the client that stays got nothing for good.
// (The kill must meet the client holding buffers: the Release camera met it in most rounds of
// bench/departures --survivor, the slower sanitized one seldom.)
TEST_F(CameraDepartures, AClientKilledMidStreamLeavesTheOthersTheirFrames) {
    ChildProcess stays(streamingClient());
    ASSERT_TRUE(waitForFrames(stays, 5)) << stays.output();
    for (int kill = 1; kill <= 6; ++kill) {
        leaveBySignal(SIGKILL);
        const size_t before = framesSeen(stays);
        EXPECT_TRUE(waitForFrames(stays, before + 15))
            << "after kill " << kill << " the client that stays got " << framesSeen(stays) - before
            << " frames\ncamera:\n"
            << _camera->output();
    }
}

}  // namespace
}  // namespace orvane::testing
