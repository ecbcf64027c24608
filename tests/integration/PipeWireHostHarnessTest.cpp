// scripts/with-pipewire, the session every integration test runs in: it must give the command a
// private, ready session and leave nothing behind, whatever the command does.

#include <gtest/gtest.h>

#include <cerrno>

#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

struct Case {
    const char* name;
    const char* exitCommand;
    int expectedStatus;
};

class WithPipeWire : public ::testing::TestWithParam<Case> {};

TEST_P(WithPipeWire, GivesAReadySessionAndStopsExactlyWhatItStarted) {
    if (auto missing = missingTool({"dbus-daemon", "pipewire", "wireplumber", "pw-cli"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const auto& c = GetParam();
    // Inside the session: report the daemons, the directory and its mode, and whether WirePlumber's
    // metadata is already there; then end the way the case says.
    const std::string script =
        "echo pids $ORVANE_SESSION_DBUS_PID $ORVANE_SESSION_PIPEWIRE_PID "
        "$ORVANE_SESSION_WIREPLUMBER_PID; "
        "echo dir $XDG_RUNTIME_DIR $(stat -c %a \"$XDG_RUNTIME_DIR\"); "
        "echo bus $DBUS_SESSION_BUS_ADDRESS; "
        "pw-cli ls Metadata | grep -q 'metadata.name = \"default\"' && echo wireplumber-ready; " +
        std::string(c.exitCommand);
    const auto result =
        runCommand({ORVANE_SOURCE_DIR "/scripts/with-pipewire", "sh", "-c", script}, 60s);
    ASSERT_TRUE(result.exitStatus.has_value()) << result.output;
    EXPECT_EQ(*result.exitStatus, c.expectedStatus) << result.output;

    std::stringstream out(result.output);
    std::string word;
    std::vector<pid_t> pids;
    std::string dir;
    std::string mode;
    std::string bus;
    bool ready = false;
    while (out >> word) {
        if (word == "pids") {
            for (int i = 0; i < 3; ++i) {
                pid_t pid = 0;
                out >> pid;
                pids.push_back(pid);
            }
        } else if (word == "dir") {
            out >> dir >> mode;
        } else if (word == "bus") {
            out >> bus;
        } else if (word == "wireplumber-ready") {
            ready = true;
        }
    }
    ASSERT_EQ(pids.size(), 3u) << result.output;
    EXPECT_TRUE(ready) << "the command started before WirePlumber was ready\n" << result.output;
    EXPECT_EQ(mode, "700");
    EXPECT_EQ(bus, "unix:path=" + dir + "/bus");
    EXPECT_NE(dir, environmentValue("XDG_RUNTIME_DIR"));
    for (pid_t pid : pids) {
        ASSERT_GT(pid, 0) << result.output;
        EXPECT_TRUE(kill(pid, 0) == -1 && errno == ESRCH)
            << "process " << pid << " was left running";
    }
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

INSTANTIATE_TEST_SUITE_P(Endings, WithPipeWire,
                         ::testing::Values(Case{"succeeds", "exit 0", 0},
                                           Case{"fails", "exit 3", 3},
                                           Case{"killed", "kill -KILL $$", 137}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

// Ctrl-C in a terminal goes to the whole foreground process group. The camera alone must get it
// and stop while its daemons still run (they stop after it), so it never reports losing PipeWire.
TEST(WithPipeWireInterrupted, CtrlCStopsTheCameraQuietlyBeforeItsDaemons) {
    if (auto missing = missingTool({"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "setsid"});
        !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // setsid makes the session script the leader of a process group, as a shell does a job.
    ChildProcess run({"setsid", ORVANE_SOURCE_DIR "/scripts/with-pipewire", ORVANE_CAMERA_BINARY});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(waitUntil([&] { return run.output().find("published") != std::string::npos; }, 60s))
        << run.output();
    ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
    ASSERT_TRUE(run.waitExit(60s).has_value()) << run.output();
    EXPECT_EQ(run.output().find("lost the connection"), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("error"), std::string::npos) << run.output();
}

}  // namespace
}  // namespace orvane::testing
