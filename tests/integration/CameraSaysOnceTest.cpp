// orvane-camera where something keeps it from doing part of its work says so once, with the cause,
// not once per attempt: under a descriptor limit too low to stream, every app that starts
// streaming breaks the PipeWire connection again; without XDG_RUNTIME_DIR (PipeWire reached
// through PIPEWIRE_REMOTE) there is no shared folder to take captions from.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/DescriptorLimit.h"
#include "support/PipeWireDump.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::kCameraNodeName;

size_t occurrences(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

struct Case {
    const char* name;
    const char* limits;  // shell commands before the camera starts
    bool withoutRuntimeDir;
    int clients;  // apps that try to stream, one after another
    // Lines said at most this many times.
    std::vector<std::pair<std::string, size_t>> said;
};

TEST(CameraSaysOnceTest, SaysWhatKeepsItFromWorkingOnce) {
    if (auto problem = testing::sessionProblem({"gst-launch-1.0", "pw-dump", "sh"});
        !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    const std::string sessionDir = testing::environmentValue("XDG_RUNTIME_DIR");
    const Case cases[] = {
        {"40 descriptors",
         "ulimit -n 40",
         false,
         3,
         // Whether the connection breaks at all depends on what the apps ask for; when it does,
         // it is said once, and no reconnection after it is.
         {{"Orvane Camera: only 40 open files are allowed (ulimit -n)", 1},
          {"for want of file descriptors", 1},
          {"lost the connection", 0},
          {"Orvane Camera: reconnected to PipeWire", 1}}},
        {"no XDG_RUNTIME_DIR, PIPEWIRE_REMOTE set",
         "",
         true,
         1,
         {{"Orvane Camera: captions are not followed: XDG_RUNTIME_DIR is not set to an absolute "
           "path, so there is no shared folder group.orvanelabs.translate to read them from",
           1},
          {"session bus", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir runtime;
        testing::EnvironmentChanges environment{"PIPEWIRE_REMOTE=" + sessionDir + "/pipewire-0"};
        environment.push_back(c.withoutRuntimeDir ? "-XDG_RUNTIME_DIR"
                                                  : "XDG_RUNTIME_DIR=" + runtime.path());
        if (*c.limits) {
            environment.push_back(testing::kUbsanCarriesOn);
        }
        const std::string command = std::string(c.limits) + (*c.limits ? "; " : "") + "exec '" +
                                    ORVANE_CAMERA_BINARY + "' --no-v4l2";
        testing::ChildProcess camera({"sh", "-c", command}, environment);
        ASSERT_TRUE(testing::waitForNode(kCameraNodeName, 30s)) << camera.output();

        for (int i = 0; i < c.clients; ++i) {
            // Each may get no frame (the camera cannot take in its buffers); it only has to try.
            testing::runCommand({"gst-launch-1.0", "-q", "pipewiresrc",
                                 std::string("target-object=") + kCameraNodeName, "num-buffers=5",
                                 "!", "video/x-raw", "!", "fakesink"},
                                10s);
            ASSERT_TRUE(testing::waitForNode(kCameraNodeName, 30s)) << camera.output();
        }
        // Time for any retry that would say it all again.
        std::this_thread::sleep_for(2s);
        EXPECT_TRUE(camera.running()) << camera.output();
        const std::string log = camera.output();
        for (const auto& [line, times] : c.said) {
            EXPECT_LE(occurrences(log, line), times) << line << "\n" << log;
        }
        if (c.withoutRuntimeDir) {
            EXPECT_EQ(occurrences(log, "captions are not followed"), 1u) << log;
        }
        EXPECT_TRUE(testing::ubsanReportsBesidesTheReadProbe(log).empty()) << log;
        EXPECT_EQ(camera.stop(), 0) << camera.output();
    }
}

}  // namespace
}  // namespace orvane
