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

#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

constexpr int kNextClientFrames = 30;

// A client that keeps frames in hand: its sink takes a tenth of a second over each, and the queue
// before it holds four more, each a buffer of the camera's marked busy until the sink lets it go.
// Killed, it leaves them marked busy (a plain streaming client, quick to hand its frames back,
// seldom holds one when the kill comes on a slow sanitized camera).
std::vector<std::string> holdingClient() {
    auto argv = gstreamerStreamingClient();
    argv.insert(argv.end() - 2,
                {"queue", "max-size-buffers=4", "!", "identity", "sleep-time=100000", "!"});
    return argv;
}

size_t framesSeen(const ChildProcess& client) {
    return gstreamerFramesIn(client.output());
}

bool waitForFrames(const ChildProcess& client, size_t frames) {
    return waitUntil([&] { return framesSeen(client) >= frames; }, 30s);
}

enum class Client { Streaming, Holding };

// Frames a client streaming until it is signalled, then `signal` (SIGSTOP: frozen for a second,
// then killed).
void leaveBySignal(int signal, int clients = 1, Client kind = Client::Streaming) {
    std::vector<std::unique_ptr<ChildProcess>> leaving;
    for (int i = 0; i < clients; ++i) {
        leaving.push_back(std::make_unique<ChildProcess>(
            kind == Client::Holding ? holdingClient() : gstreamerStreamingClient()));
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
        ASSERT_TRUE(waitForNode(kCameraNodeName, 15s)) << "the camera node did not appear\n"
                                                       << _camera->output();
    }
    void stopCamera() {
        if (_camera) {
            // A clean stop: sanitizers and the leak checker report through the status.
            EXPECT_EQ(_camera->stop(SIGTERM), 0) << _camera->output();
            _camera.reset();
            // Until the node has gone, a client would find the old one.
            EXPECT_TRUE(waitUntil([] { return findNode(kCameraNodeName).is_null(); }, 15s));
        }
    }

    // 0.3 s after a client left, the next one asks for 30 frames and must get them whole.
    void expectTheNextClientGetsItsFrames(const std::string& after) {
        std::this_thread::sleep_for(300ms);
        TempDir dir;
        const std::string frames = dir.path() + "/frames.nv12";
        const auto next = runCommand(
            {"gst-launch-1.0", "-q", "pipewiresrc", std::string("target-object=") + kCameraNodeName,
             "num-buffers=" + std::to_string(kNextClientFrames), "!",
             "video/x-raw,format=NV12,width=1280,height=720", "!", "filesink",
             "location=" + frames},
            30s);
        std::error_code error;
        const auto size = std::filesystem::file_size(frames, error);
        EXPECT_TRUE(next.exitStatus == 0 && !error && size == kNextClientFrames * kCameraFrameBytes)
            << after << ": the next client got " << (error ? 0 : size / kCameraFrameBytes) << " of "
            << kNextClientFrames << " frames\n"
            << next.output << "\ncamera:\n"
            << _camera->output();
    }

    std::unique_ptr<ChildProcess> _camera;
};

// Each way of leaving, twice, on a camera of its own (the first client to leave a fresh camera
// met the fault most often), each followed 0.3 s later by a client that must get 30 whole
// pictures. Before, a slow reader, a killed or frozen client and two clients leaving together left
// pictures queued that nothing took back, and no later client got a single frame.
TEST_F(CameraDepartures, TheNextClientGetsItsFramesHoweverTheLastOneLeft) {
    const std::string target = std::string("target-object=") + kCameraNodeName;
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
        {"SIGKILL holding frames", [] { leaveBySignal(SIGKILL, 1, Client::Holding); }},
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
                              {v4l2Target(kCameraNodeName)});
         }},
    };
    for (const auto& c : cases) {
        stopCamera();
        startCamera();
        for (int round = 1; round <= 2; ++round) {
            c.leave();
            expectTheNextClientGetsItsFrames(std::string(c.name) + ", round " +
                                             std::to_string(round));
        }
    }
}

// A client streams throughout while others start and are killed mid-stream one after another.
// A killed client leaves the buffers it held marked busy; PipeWire alone (a bare producer) never
// hands them back, and the client that stays got nothing for good after the first kills. The
// clients killed here hold frames, so every kill leaves buffers behind however slow the camera is.
TEST_F(CameraDepartures, AClientKilledMidStreamLeavesTheOthersTheirFrames) {
    ChildProcess stays(gstreamerStreamingClient());
    ASSERT_TRUE(waitForFrames(stays, 5)) << stays.output();
    for (int kill = 1; kill <= 6; ++kill) {
        leaveBySignal(SIGKILL, 1, Client::Holding);
        const size_t before = framesSeen(stays);
        EXPECT_TRUE(waitForFrames(stays, before + 15))
            << "after kill " << kill << " the client that stays got " << framesSeen(stays) - before
            << " frames\ncamera:\n"
            << _camera->output();
    }
}

// A client that holds frames, alive, frozen (SIGSTOP: still linked, never lets go) and then killed,
// beside one that streams throughout. Before, the one that holds took all five pictures the
// camera lets out at once, and the other got frames only at its pace while it lived, and none
// while it was frozen until the camera took its buffers back after four silences. The holding
// client takes a tenth of a second over each frame whatever the machine's load, so while it gets
// 30 the camera sends some 90: the one that streams must get at least half of those.
TEST_F(CameraDepartures, AClientThatHoldsFramesAliveFrozenOrKilledLeavesTheOthersTheirFrames) {
    ChildProcess stays(gstreamerStreamingClient());
    ASSERT_TRUE(waitForFrames(stays, 5)) << stays.output();
    for (int round = 1; round <= 3; ++round) {
        ChildProcess holding(holdingClient());
        ASSERT_TRUE(waitForFrames(holding, 5)) << holding.output();
        const size_t staysAtStart = framesSeen(stays);
        ASSERT_TRUE(waitForFrames(holding, framesSeen(holding) + 30)) << holding.output();
        EXPECT_GE(framesSeen(stays) - staysAtStart, 45u)
            << "round " << round << ": while the holding client got 30 frames the other got "
            << framesSeen(stays) - staysAtStart << "\ncamera:\n"
            << _camera->output();

        kill(holding.pid(), SIGSTOP);
        const size_t frozenAt = framesSeen(stays);
        EXPECT_TRUE(waitForFrames(stays, frozenAt + 60))
            << "round " << round << ": while the holding client was frozen the other got "
            << framesSeen(stays) - frozenAt << " frames\ncamera:\n"
            << _camera->output();

        holding.stop(SIGKILL);
        const size_t killedAt = framesSeen(stays);
        EXPECT_TRUE(waitForFrames(stays, killedAt + 30))
            << "round " << round << ": after the frozen client was killed the other got "
            << framesSeen(stays) - killedAt << " frames\ncamera:\n"
            << _camera->output();
    }
}

// A real browser's page gets the camera, stops its track and asks for it again at once, as a call
// page does going from preview to the call: it must get frames again, and once the browser has
// left, the next client its frames. Twice, the first time on a fresh camera.
class BrowserDepartures : public CameraDepartures,
                          public ::testing::WithParamInterface<std::string> {};

TEST_P(BrowserDepartures, APageThatStopsItsTrackAndAsksAgainGetsFramesAndSoDoesTheNextClient) {
    for (int round = 1; round <= 2; ++round) {
        // The browser test's runner: display, camera portal and the browser around the driver;
        // 77 when the browser or a tool is missing here.
        ChildProcess page({ORVANE_SOURCE_DIR "/tests/browsers/run-test", ORVANE_BROWSER_DRIVER_DIR,
                           GetParam(), "portal", ORVANE_CAMERA_BINARY, ORVANE_CAPTION_BINARY, "--",
                           "--scenario", "ask-again"});
        auto status = page.waitExit(200s);
        if (!status) {
            status = page.stop(SIGTERM);
        }
        if (status == 77) {
            GTEST_SKIP() << page.output();
        }
        ASSERT_EQ(status, 0) << "round " << round << ": the page\n"
                             << page.output() << "\ncamera:\n"
                             << _camera->output();
        expectTheNextClientGetsItsFrames(GetParam() + " page asked again, round " +
                                         std::to_string(round));
    }
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserDepartures, ::testing::Values("chromium", "firefox"),
                         [](const ::testing::TestParamInfo<std::string>& browser) {
                             return browser.param;
                         });

}  // namespace
}  // namespace orvane::testing
