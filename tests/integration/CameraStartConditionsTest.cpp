// orvane-camera started the ways a careless service wrapper, a tight limit or a slow session
// start it: with its standard descriptors closed, with few descriptors, in 300 MB of address
// space, before the session bus is there. Each time the camera publishes itself, serves one client
// after another, shows a caption published after it started, and leaves on SIGHUP (a closed
// terminal) as on SIGTERM: a log line, status 0, the node gone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "captions/TestPng.h"
#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/DescriptorLimit.h"
#include "support/PipeWireDump.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::kCameraFrameBytes;
using testing::kCameraHeight;
using testing::kCameraNodeName;
using testing::kCameraWidth;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve terabytes of address space up front
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// One frame from the camera through a GStreamer client, or empty when none came.
std::vector<uint8_t> takeFrame(const std::string& dir, int frames = 1) {
    const std::string file = dir + "/frame.nv12";
    std::filesystem::remove(file);
    const auto run = testing::runCommand(
        {"gst-launch-1.0", "-q", "pipewiresrc", std::string("target-object=") + kCameraNodeName,
         "num-buffers=" + std::to_string(frames), "!",
         "video/x-raw,format=NV12,width=1280,height=720", "!", "multifilesink", "location=" + file},
        30s);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (run.exitStatus != 0 || bytes.size() != kCameraFrameBytes) {
        return {};
    }
    return bytes;
}

// How many luma samples of the bottom quarter (where the caption bar sits) differ clearly between
// two frames. A bar with a short caption covers some ten thousand.
size_t changedBelow(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t changed = 0;
    for (size_t i = kCameraWidth * (kCameraHeight * 3 / 4); i < kCameraWidth * kCameraHeight; ++i) {
        changed += std::abs(int(a[i]) - int(b[i])) > 32 ? 1 : 0;
    }
    return changed;
}

struct Case {
    const char* name;
    const char* limits;        // shell commands before the camera starts
    const char* redirections;  // after the camera's name on the shell's command line
    bool busLater;             // the session bus comes up only after the camera
};

TEST(CameraStartConditionsTest, ServesAndShowsCaptionsWhateverItStartsWith) {
    if (auto problem = testing::sessionProblem({"gst-launch-1.0", "pw-dump", "dbus-daemon", "sh"});
        !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const Case cases[] = {
        {"standard descriptors closed", "", "<&- >&- 2>&-", false},
        {"a soft limit of 32 descriptors", "ulimit -Sn 32", "", false},
        {"300 MB of address space", "ulimit -v 307200", "", false},
        {"no session bus yet", "", "", true},
    };
    const std::string sessionDir = testing::environmentValue("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (kSanitized && std::string(c.limits).starts_with("ulimit -v")) {
            std::cout << "not tried here: " << c.name << " (a sanitized build cannot run in it)\n";
            continue;
        }
        // A runtime folder of its own, so the captions are this case's; PipeWire is the session's.
        testing::TempDir runtime;
        const auto folder = std::filesystem::path(runtime.path()) / captions::kApplicationGroup;
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        testing::writeFile(folder / captions::kCaptionFileName,
                           *captions::CameraOverlayPayload{false, "", false, {}}.encode());
        const std::string busAddress = c.busLater
                                           ? "unix:path=" + runtime.path() + "/bus"
                                           : testing::environmentValue("DBUS_SESSION_BUS_ADDRESS");
        const testing::EnvironmentChanges environment{"XDG_RUNTIME_DIR=" + runtime.path(),
                                                      "PIPEWIRE_RUNTIME_DIR=" + sessionDir,
                                                      "DBUS_SESSION_BUS_ADDRESS=" + busAddress};
        testing::EnvironmentChanges cameraEnvironment = environment;
        if (std::string(c.limits).starts_with("ulimit -Sn")) {
            cameraEnvironment.push_back(testing::kUbsanCarriesOn);
        }

        const std::string command = std::string(c.limits) + (*c.limits ? "; " : "") + "exec '" +
                                    ORVANE_CAMERA_BINARY + "' " + c.redirections;
        testing::ChildProcess camera({"sh", "-c", command}, cameraEnvironment);
        ASSERT_TRUE(testing::waitForNode(kCameraNodeName, 20s)) << camera.output();

        if (std::string(c.redirections).find("2>&-") != std::string::npos) {
            for (int fd = 0; fd <= 2; ++fd) {
                const auto target = std::filesystem::read_symlink(
                    "/proc/" + std::to_string(camera.pid()) + "/fd/" + std::to_string(fd));
                EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
            }
        }

        // Clients one after another: the first one's buffers must not leave the camera unable to
        // serve the next.
        // (A client started while WirePlumber still takes in the new node may fail to link; it is
        // started again.)
        std::vector<uint8_t> before;
        ASSERT_TRUE(testing::waitUntil(
            [&] { return !(before = takeFrame(runtime.path())).empty(); }, 60s, 100ms))
            << camera.output();
        ASSERT_TRUE(
            testing::waitUntil([&] { return !takeFrame(runtime.path(), 10).empty(); }, 60s, 100ms))
            << camera.output();

        std::unique_ptr<testing::ChildProcess> bus;
        if (c.busLater) {
            bus = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
                "dbus-daemon", "--session", "--nofork", "--address=" + busAddress});
            ASSERT_TRUE(testing::waitUntil(
                [&] { return std::filesystem::exists(runtime.path() + "/bus"); }, 10s));
        }
        // Published after the start, announced on the bus: the camera shows it.
        const auto published = testing::waitUntil(
            [&] {
                return testing::runCommand({ORVANE_CAPTION_BINARY, "set", "HELLO WORLD"}, 10s,
                                           environment)
                           .exitStatus == 0;
            },
            10s, 200ms);
        ASSERT_TRUE(published);
        const bool shown = testing::waitUntil(
            [&] {
                const auto after = takeFrame(runtime.path());
                return !after.empty() && changedBelow(before, after) > 2000;
            },
            60s, 100ms);
        EXPECT_TRUE(shown) << "the caption never showed\n" << camera.output();
        EXPECT_TRUE(camera.running()) << camera.output();
        EXPECT_TRUE(testing::ubsanReportsBesidesTheReadProbe(camera.output()).empty())
            << camera.output();

        EXPECT_EQ(camera.stop(SIGHUP), 0) << camera.output();
        EXPECT_TRUE(
            testing::waitUntil([] { return testing::findNode(kCameraNodeName).is_null(); }, 10s));
        if (*c.redirections == '\0') {
            EXPECT_NE(camera.output().find("Orvane Camera: stopping on SIGHUP"), std::string::npos)
                << camera.output();
        }
    }
}

// A script's background job starts with SIGINT ignored (scripts/with-pipewire's command, and every
// client of the test command). Whoever started the camera may stop it as soon as it says anything:
// the stop must not be lost while the camera is still starting, whatever it was started with.
TEST(CameraStartConditionsTest, StopsOnSigintSentAsSoonAsItConnectsWhenStartedIgnoringIt) {
    if (auto problem = testing::sessionProblem({"pw-dump", "sh"}); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    testing::ChildProcess camera(
        {"sh", "-c", std::string("trap '' INT; exec '") + ORVANE_CAMERA_BINARY + "'"});
    ASSERT_TRUE(testing::waitUntil(
        [&] { return camera.output().find("connected to PipeWire") != std::string::npos; }, 60s))
        << camera.output();
    ASSERT_EQ(kill(camera.pid(), SIGINT), 0);
    const auto status = camera.waitExit(60s);
    ASSERT_TRUE(status.has_value()) << "SIGINT was lost\n" << camera.output();
    EXPECT_EQ(*status, 0) << camera.output();
    EXPECT_NE(camera.output().find("Orvane Camera: stopping on SIGINT"), std::string::npos)
        << camera.output();
    EXPECT_TRUE(
        testing::waitUntil([] { return testing::findNode(kCameraNodeName).is_null(); }, 10s));
}

}  // namespace
}  // namespace orvane
