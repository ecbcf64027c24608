// PipeWire and WirePlumber restart under the camera while it shows a webcam: told to stop (SIGTERM)
// or killed (SIGKILL). The webcam and the apps come back in either order, and each time a client
// sees the webcam's picture again, not the dark card.
//
// Two ways the camera meets a restart: orvane-camera with real GStreamer clients that start again
// once it is published again (early, before the webcam's node is there, or late, after it), and
// the device source with a stream that runs on through the restart (an app that keeps reading, as
// a V4L2 loopback reader does), whose webcam comes back at once or seconds later.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "integration/CaptureTestSupport.h"
#include "platform/capture/CaptureDeviceConnectionObserver.h"
#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using capturetest::FakeFormat;
using capturetest::Nv12View;

enum class Ending { Stopped, Killed };

const char* nameOf(Ending ending) {
    return ending == Ending::Stopped ? "SIGTERM" : "SIGKILL";
}

// The private session's daemons, ended one way or the other and started again.
[[nodiscard]] bool restartDaemons(testing::PrivatePipeWireSession& session, Ending ending) {
    if (ending == Ending::Stopped) {
        session.stop();
    } else {
        session.kill();
    }
    return session.start();
}

// What this process reaches PipeWire and the bus through: the private session's, while it lives.
class SessionEnvironment {
  public:
    explicit SessionEnvironment(const testing::EnvironmentChanges& changes) {
        for (const auto& change : changes) {
            if (change.starts_with("-")) {
                _variables.push_back(std::make_unique<testing::EnvironmentVariable>(
                    change.substr(1).c_str(), std::nullopt));
                continue;
            }
            const auto equals = change.find('=');
            _names.push_back(change.substr(0, equals));
            _variables.push_back(std::make_unique<testing::EnvironmentVariable>(
                _names.back().c_str(), change.substr(equals + 1)));
        }
    }

  private:
    std::deque<std::string> _names;  // EnvironmentVariable keeps the name's pointer
    std::vector<std::unique_ptr<testing::EnvironmentVariable>> _variables;
};

// ---- the watch on cameras, which tells its daemon's loss itself ---------------------------

class CameraWatchAcrossDaemonRestart : public testing::PrivateSessionTest {};

TEST_F(CameraWatchAcrossDaemonRestart, SaysOnceThatItsDaemonWentAndANewWatchSeesCamerasAgain) {
    if (auto problem = testing::fakeCameraProblem(); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const SessionEnvironment inSession(session().environment());
    for (const Ending ending : {Ending::Stopped, Ending::Killed}) {
        std::atomic<int> lost{0};
        std::atomic<int> changed{0};
        auto watch = capture::CaptureDeviceConnectionObserver::create(
            {.changed = [&] { ++changed; }, .lost = [&] { ++lost; }});
        ASSERT_TRUE(watch) << nameOf(ending);
        if (ending == Ending::Stopped) {
            session().stop();
        } else {
            session().kill();
        }
        EXPECT_TRUE(testing::waitUntil([&] { return lost > 0; }, 20s))
            << nameOf(ending) << ": the watch never said its daemon went away";
        EXPECT_TRUE(watch->isBroken()) << nameOf(ending);
        ASSERT_TRUE(session().start()) << session().logs();

        // The old watch says nothing more; a new one sees a camera the new daemon gets.
        std::atomic<int> changedAfter{0};
        auto next = capture::CaptureDeviceConnectionObserver::create(
            {.changed = [&] { ++changedAfter; }, .lost = [] {}});
        ASSERT_TRUE(next) << nameOf(ending) << ": no watch on the new daemon";
        auto webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
        EXPECT_TRUE(testing::waitUntil([&] { return changedAfter > 0; }, 20s))
            << nameOf(ending) << ": the new watch never saw the camera";
        webcam->stop(SIGTERM);
        EXPECT_TRUE(capturetest::waitForCamera("FakeCam", false)) << nameOf(ending);
        EXPECT_EQ(lost, 1) << nameOf(ending);
        EXPECT_EQ(changed, 0) << nameOf(ending)
                              << ": the old watch announced the new daemon's cameras";
    }
}

// ---- orvane-camera and real clients, which start again after the restart -------------------

// A GStreamer client of the camera that keeps the newest two frames it received as files.
class FrameKeepingClient {
  public:
    explicit FrameKeepingClient(const testing::EnvironmentChanges& env)
        : _process({"gst-launch-1.0", "-q", "pipewiresrc",
                    std::string("target-object=") + testing::kCameraNodeName, "!",
                    "video/x-raw,format=NV12,width=1280,height=720", "!", "multifilesink",
                    "max-files=2", "location=" + _dir.path() + "/frame-%06d.nv12"},
                   env) {}

    // Whether the newest complete frame shows the webcam's colour bars.
    bool showsTheBars() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(_dir.path(), error)) {
            files.push_back(entry.path());
        }
        std::sort(files.rbegin(), files.rend());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> frame((std::istreambuf_iterator<char>(in)), {});
            // One being written is not whole yet; the one before it is.
            if (frame.size() == testing::kCameraFrameBytes) {
                return capturetest::showsTheBars(
                    Nv12View::packed(frame.data(), testing::kCameraWidth, testing::kCameraHeight));
            }
        }
        return false;
    }

    testing::ChildProcess& process() { return _process; }

  private:
    testing::TempDir _dir;
    testing::ChildProcess _process;
};

class CameraProcessAcrossDaemonRestart : public testing::PrivateSessionTest {};

TEST_F(CameraProcessAcrossDaemonRestart, ClientsSeeTheWebcamAgainWhicheverComesBackFirst) {
    if (auto problem = testing::fakeCameraProblem(); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    testing::PrivatePipeWireSession& session = this->session();
    const auto env = session.environment();
    const SessionEnvironment inSession(env);

    auto webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true)) << session.logs();
    testing::ChildProcess camera({ORVANE_CAMERA_BINARY}, env);
    ASSERT_TRUE(testing::waitForNode(testing::kCameraNodeName, 20s, env)) << camera.output();
    auto client = std::make_unique<FrameKeepingClient>(env);
    ASSERT_TRUE(testing::waitUntil([&] { return client->showsTheBars(); }, 40s, 100ms))
        << camera.output();

    enum class Client { BeforeTheWebcam, AfterTheWebcam };
    const struct Round {
        Ending ending;
        Client client;
    } rounds[] = {{Ending::Stopped, Client::BeforeTheWebcam},
                  {Ending::Killed, Client::BeforeTheWebcam},
                  {Ending::Stopped, Client::AfterTheWebcam},
                  {Ending::Killed, Client::AfterTheWebcam}};
    for (const auto& round : rounds) {
        const std::string what =
            std::string(nameOf(round.ending)) + (round.client == Client::BeforeTheWebcam
                                                     ? ", the client before the webcam"
                                                     : ", the client after the webcam");
        // The daemons' clients lose their streams; the apps and the webcam start again.
        ASSERT_TRUE(restartDaemons(session, round.ending)) << what << "\n" << session.logs();
        client.reset();
        webcam->stop(SIGKILL);
        ASSERT_TRUE(testing::waitForNode(testing::kCameraNodeName, 30s, env)) << what << "\n"
                                                                              << camera.output();
        if (round.client == Client::BeforeTheWebcam) {
            client = std::make_unique<FrameKeepingClient>(env);
            webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
        } else {
            webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
            ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true)) << what;
            client = std::make_unique<FrameKeepingClient>(env);
        }
        EXPECT_TRUE(testing::waitUntil([&] { return client->showsTheBars(); }, 40s, 100ms))
            << what << ": the client never saw the webcam again\n"
            << camera.output() << "\nclient:\n"
            << client->process().output();
        ASSERT_TRUE(camera.running()) << camera.output();
    }
    client.reset();
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.output();
}

// ---- the device source, whose stream runs on through the restart --------------------------

class StreamAcrossDaemonRestart
    : public capturetest::InProcessCameraTest<testing::PrivateSessionTest> {
  protected:
    void SetUp() override {
        PrivateSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (auto problem = testing::fakeCameraProblem(); !problem.empty()) {
            GTEST_SKIP() << problem;
        }
        inSession = std::make_unique<SessionEnvironment>(session().environment());
        startInProcessCamera();
    }

    void TearDown() override {
        if (access) {
            host.stopStream();
            access->drainTimerQueue();
            access->drainCaptureQueue();
        }
        if (webcam) {
            webcam->stop(SIGTERM);
        }
    }

    std::unique_ptr<SessionEnvironment> inSession;
    std::unique_ptr<testing::ChildProcess> webcam;
};

TEST_F(StreamAcrossDaemonRestart, WebcamIsShownAgainWhetherItComesBackAtOnceOrLater) {
    webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true)) << session().logs();
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(seesTheBars()) << "no webcam picture before the restarts";

    enum class Webcam { AtOnce, Later };
    const struct Round {
        Ending ending;
        Webcam webcam;
    } rounds[] = {{Ending::Stopped, Webcam::AtOnce},
                  {Ending::Killed, Webcam::AtOnce},
                  {Ending::Stopped, Webcam::Later},
                  {Ending::Killed, Webcam::Later}};
    for (const auto& round : rounds) {
        const std::string what = std::string(nameOf(round.ending)) +
                                 (round.webcam == Webcam::AtOnce ? ", the webcam back at once"
                                                                 : ", the webcam back later");
        ASSERT_TRUE(restartDaemons(session(), round.ending)) << what << "\n" << session().logs();
        webcam->stop(SIGKILL);
        if (round.webcam == Webcam::Later) {
            // Streaming on without a webcam: the card, until the webcam's node is there.
            EXPECT_TRUE(seesTheCard()) << what;
        }
        webcam = capturetest::startFakeCamera("FakeCam", FakeFormat::YUY2);
        EXPECT_TRUE(seesTheBars()) << what << ": the webcam was never shown again";
    }
}

}  // namespace
}  // namespace orvane
