// orvane-camera --list-cameras with two cameras on the session's PipeWire: the order in which they
// would be chosen, the one that would be shown marked, and the user's choice by --camera or
// ORVANE_CAMERA, by description or node name, with the usual choice when it names no camera.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "integration/CaptureTestSupport.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(CameraChoiceCommandTest, ListsCamerasInChoiceOrderWithTheUsersChoiceFirst) {
    if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // Our own node, listed first, is never a choice.
    auto own =
        capturetest::startFakeCamera("Orvane Camera", capturetest::FakeFormat::YUY2, "orvane-own");
    ASSERT_TRUE(capturetest::waitForCamera("Orvane Camera", true));
    auto first = capturetest::startFakeCamera("Cam One", capturetest::FakeFormat::YUY2, "cam-one");
    ASSERT_TRUE(capturetest::waitForCamera("Cam One", true));
    auto second = capturetest::startFakeCamera("Cam Two", capturetest::FakeFormat::YUY2, "cam-two");
    ASSERT_TRUE(capturetest::waitForCamera("Cam Two", true));

    const std::string usual = "* Cam One (cam-one)\n  Cam Two (cam-two)\n";
    const std::string secondFirst = "* Cam Two (cam-two)\n  Cam One (cam-one)\n";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        testing::EnvironmentChanges environment;
        std::string listed;
    };
    const std::vector<Case> cases = {
        {"no choice", {}, {"-ORVANE_CAMERA"}, usual},
        {"--camera by description", {"--camera", "Cam Two"}, {"-ORVANE_CAMERA"}, secondFirst},
        {"--camera= by node name", {"--camera=cam-two"}, {"-ORVANE_CAMERA"}, secondFirst},
        {"ORVANE_CAMERA", {}, {"ORVANE_CAMERA=Cam Two"}, secondFirst},
        {"--camera wins over ORVANE_CAMERA",
         {"--camera", "cam-one"},
         {"ORVANE_CAMERA=Cam Two"},
         usual},
        {"a name no camera has",
         {"--camera", "Studio Cam"},
         {"-ORVANE_CAMERA"},
         "orvane-camera: no camera is called \"Studio Cam\"; the first one is used\n" + usual},
        {"a name that is not a camera's",
         {"--camera", "Orvane Camera"},
         {"-ORVANE_CAMERA"},
         "orvane-camera: no camera is called \"Orvane Camera\"; the first one is used\n" + usual},
    };
    // The camera's log lines reach standard error beside the list; they are not part of it.
    auto withoutLogLines = [](const std::string& output) {
        std::string kept;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("orvane-camera: info: ")) {
                kept += line + "\n";
            }
        }
        return kept;
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{ORVANE_CAMERA_BINARY, "--list-cameras"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = testing::runCommand(argv, 20s, c.environment);
        EXPECT_EQ(result.exitStatus, 0) << c.what << "\n" << result.output;
        EXPECT_EQ(withoutLogLines(result.output), c.listed) << c.what;
    }

    const auto missingValue = testing::runCommand({ORVANE_CAMERA_BINARY, "--camera"}, 20s);
    EXPECT_EQ(missingValue.exitStatus, 2) << missingValue.output;
    // No PipeWire is an error, not an empty list.
    const auto unreachable = testing::runCommand(
        {ORVANE_CAMERA_BINARY, "--list-cameras"}, 20s,
        {"PIPEWIRE_REMOTE=" + testing::environmentValue("XDG_RUNTIME_DIR") + "/no-such-pipewire"});
    EXPECT_EQ(unreachable.exitStatus, 1) << unreachable.output;

    for (auto* camera : {own.get(), first.get(), second.get()}) {
        camera->stop(SIGTERM);
    }
    for (const char* name : {"Orvane Camera", "Cam One", "Cam Two"}) {
        EXPECT_TRUE(capturetest::waitForCamera(name, false)) << name << " is still listed";
    }
}

}  // namespace
}  // namespace orvane
