// What the three programs say when they are given a bad command line or cannot do their work:
// one line naming the program and what was wrong, on standard error, nothing on standard output,
// and the exit status a script can tell apart (2: usage, 1: failure).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class CommandLineErrorTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const {
        return (runtime.runtimeDir() / name).string();
    }

    // Runs the program with its standard error in a file of its own, so the two streams are told
    // apart.
    Outcome run(const std::vector<std::string>& command) const {
        const std::string errPath = path("stderr.txt");
        std::vector<std::string> argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" 2>\"$f\"", "sh",
                                         errPath};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto result = testing::runCommand(argv, std::chrono::seconds(60));
        std::ifstream in(errPath);
        std::stringstream err;
        err << in.rdbuf();
        return {result.exitStatus.value_or(-1), result.output, err.str()};
    }

    testing::ScopedEnvironment runtime;
};

constexpr const char* kCamera = ORVANE_CAMERA_BINARY;
constexpr const char* kCaption = ORVANE_CAPTION_BINARY;
constexpr const char* kSnapshot = ORVANE_SNAPSHOT_BINARY;

TEST_F(CommandLineErrorTest, UsageErrorsNameTheProgramAndWhatWasWrong) {
    struct Case {
        const char* program;
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    };
    const Case cases[] = {
        {kCamera, "orvane-camera", {"--bogus"}, "unrecognized option '--bogus'"},
        {kCamera, "orvane-camera", {"--camera"}, "option '--camera' requires an argument"},
        {kCamera,
         "orvane-camera",
         {"--v4l2-device"},
         "option '--v4l2-device' requires an argument"},
        {kCamera, "orvane-camera", {"--no-v4l2", "--v4l2"}, "unrecognized option '--v4l2'"},
        {kCamera, "orvane-camera", {"extra"}, "unexpected argument 'extra'"},
        {kSnapshot, "orvane-snapshot", {}, "missing the output FILE.png"},
        {kSnapshot, "orvane-snapshot", {"--bogus", "x.png"}, "unrecognized option '--bogus'"},
        {kSnapshot, "orvane-snapshot", {"a.png", "b.png"}, "extra operand 'b.png'"},
        {kSnapshot,
         "orvane-snapshot",
         {"a.png", "--picture"},
         "option '--picture' requires an argument"},
        {kCaption, "orvane-caption", {}, "no command given"},
        {kCaption, "orvane-caption", {"show"}, "unknown command 'show'"},
        // A terminal must not act on what the user typed by mistake.
        {kCaption, "orvane-caption", {"\x1b[2J"}, "unknown command '\\x1b[2J'"},
        {kCaption, "orvane-caption", {"set"}, "set needs a TEXT"},
        {kCaption, "orvane-caption", {"set", "--bogus", "hi"}, "unrecognized option '--bogus'"},
        {kCaption,
         "orvane-caption",
         {"set", "hi", "--utterance"},
         "option '--utterance' requires an argument"},
        {kCaption, "orvane-caption", {"clear", "now"}, "clear takes no arguments"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {c.program};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(command);
        const std::string expected = std::string(c.name) + ": " + c.message + "\nTry '" + c.name +
                                     " --help' for more information.\n";
        SCOPED_TRACE(::testing::PrintToString(command));
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, expected);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST_F(CommandLineErrorTest, FailuresGiveTheSystemsReason) {
    std::filesystem::create_directories(path("folder"));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{path("missing/x.png")},
         "orvane-snapshot: cannot write " + path("missing/x.png") + ": No such file or directory"},
        {{path("folder")}, "orvane-snapshot: cannot write " + path("folder") + ": Is a directory"},
        {{path("x.png"), "--picture", path("none.png")},
         "orvane-snapshot: cannot read the picture " + path("none.png") +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {kSnapshot};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const Outcome outcome = run(command);
        SCOPED_TRACE(::testing::PrintToString(command));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.message + "\n");
        EXPECT_EQ(outcome.out, "");
    }
}

// Where the environment lacks what a program needs, it says what was tried and what to do next,
// and exits 1: no runtime folder (a shell outside the login session), no PipeWire in it, a file
// that is not there.
TEST_F(CommandLineErrorTest, MissingEnvironmentSaysWhatToDo) {
    const std::string dir = runtime.runtimeDir().string();
    // Neither the machine's PipeWire nor its session bus can answer.
    const std::vector<std::string> noPipeWire = {
        "env", "-u", "PIPEWIRE_REMOTE", "-u", "PIPEWIRE_RUNTIME_DIR", "-u", "JOURNAL_STREAM"};
    auto without = [&](std::vector<std::string> command, bool runtimeDir) {
        std::vector<std::string> argv = noPipeWire;
        if (!runtimeDir) {
            argv.insert(argv.end(), {"-u", "XDG_RUNTIME_DIR"});
        }
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    };
    const std::string setIt = "export XDG_RUNTIME_DIR=/run/user/$(id -u)";
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> texts;  // each in standard error
    };
    const Case cases[] = {
        {without({kCamera, "--list-cameras"}, true),
         {"orvane-camera: Cannot reach PipeWire: connecting to the PipeWire socket " + dir +
              "/pipewire-0 (XDG_RUNTIME_DIR=" + dir + ") failed (no such socket)",
          "Is pipewire running for this user?", "scripts/with-pipewire"}},
        {without({kCamera, "--list-cameras"}, false),
         {"orvane-camera: Cannot reach PipeWire", "(XDG_RUNTIME_DIR is not set)", setIt}},
        {without({kCamera, "--no-v4l2"}, false),
         {"orvane-camera: error: Cannot reach PipeWire", "(XDG_RUNTIME_DIR is not set)", setIt}},
        {without({kCaption, "set", "hello"}, false),
         {"orvane-caption: XDG_RUNTIME_DIR is not set", "inside your login session", setIt}},
        {without({kCaption, "status"}, false),
         {"orvane-caption: XDG_RUNTIME_DIR is not set", "inside your login session", setIt}},
        {without({kCaption, "image", "/nonexistent.png"}, true),
         {"orvane-caption: /nonexistent.png: No such file or directory\n"}},
        {without({kCaption, "image", dir}, true),
         {"orvane-caption: " + dir + ": not a readable regular file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.command));
        const Outcome outcome = run(c.command);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        for (const auto& text : c.texts) {
            EXPECT_NE(outcome.err.find(text), std::string::npos) << "missing: " << text << "\n"
                                                                 << outcome.err;
        }
        EXPECT_EQ(outcome.out, "");
    }
}

// A snapshot reads the published files once: with no session bus it has nothing to complain
// about, under any name.
TEST_F(CommandLineErrorTest, SnapshotNeedsNoSessionBus) {
    const Outcome outcome = run({kSnapshot, path("card.png")});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(std::filesystem::exists(path("card.png")));
}

}  // namespace
}  // namespace orvane
