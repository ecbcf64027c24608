// The tools in the situations a user meets on a bad day: a session bus and a PipeWire that take the
// connection but never answer (real daemons of the test's own, stopped with SIGSTOP), a caption or
// image file the camera refuses, a picture that is no PNG or far larger than the camera takes.
// Every command ends by itself, says what went wrong, and exits with the status its page gives.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "captions/TestPng.h"
#include "support/ChildProcess.h"
#include "support/Poll.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A dbus-daemon and a pipewire of the test's own in a runtime folder of its own, both stopped once
// they listen: connecting still works (the kernel queues the connection), but nothing answers.
class StoppedDaemons {
  public:
    bool start() {
        const std::string bus = busSocket();
        _bus = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
        _pipewire = std::make_unique<testing::ChildProcess>(
            std::vector<std::string>{"pipewire"},
            testing::EnvironmentChanges{"XDG_RUNTIME_DIR=" + _dir.path(),
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
                                        "-PIPEWIRE_REMOTE", "-PIPEWIRE_RUNTIME_DIR"});
        const bool listening = testing::waitUntil(
            [&] { return fs::exists(bus) && fs::exists(pipeWireSocket()); }, 30s);
        // Whatever the daemons still had to do at start is done before they stop.
        std::this_thread::sleep_for(500ms);
        return listening && ::kill(_bus->pid(), SIGSTOP) == 0 &&
               ::kill(_pipewire->pid(), SIGSTOP) == 0;
    }
    ~StoppedDaemons() {
        for (auto* daemon : {_bus.get(), _pipewire.get()}) {
            if (daemon) {
                ::kill(daemon->pid(), SIGCONT);  // so that it can take the SIGTERM that ends it
            }
        }
    }

    std::string runtimeDir() const { return _dir.path(); }
    std::string busSocket() const { return _dir.path() + "/bus"; }
    std::string pipeWireSocket() const { return _dir.path() + "/pipewire-0"; }
    fs::path sharedFolder() const { return fs::path(_dir.path()) / captions::kApplicationGroup; }
    std::string logs() const {
        return (_bus ? _bus->output() : "") + (_pipewire ? _pipewire->output() : "");
    }

  private:
    testing::TempDir _dir;
    std::unique_ptr<testing::ChildProcess> _bus;
    std::unique_ptr<testing::ChildProcess> _pipewire;
};

struct Case {
    const char* name;
    // Puts files in place; `shared` is the shared folder (made), `dir` a scratch folder.
    std::function<void(const fs::path& shared, const fs::path& dir)> prepare;
    std::vector<std::string> command;  // "DIR/" in an argument is the scratch folder
    std::string input;                 // on standard input
    int status;
    std::vector<std::string> said;  // each in the output; "SOCKET" is the daemon's socket
    // What must hold of the shared folder afterwards.
    std::function<void(const fs::path& shared)> check;
};

void writeCaption(const fs::path& shared, const std::string& json) {
    testing::writeFile(shared / captions::kCaptionFileName, json);
}

const std::string kShown = R"({"active": true, "text": "shown", "isPartial": false})";
const std::string kBusSilent = "did not answer within 3 s";

TEST(ToolBadSituationsTest, EveryCommandEndsAndSaysWhatWentWrong) {
    if (auto missing = testing::missingTool({"dbus-daemon", "pipewire"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    StoppedDaemons daemons;
    ASSERT_TRUE(daemons.start()) << daemons.logs();

    const std::string caption = ORVANE_CAPTION_BINARY;
    const std::string snapshot = ORVANE_SNAPSHOT_BINARY;
    const std::string camera = ORVANE_CAMERA_BINARY;
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const auto smallPng = [](const fs::path&, const fs::path& dir) {
        testing::writeFile(dir / "logo.png",
                           testing::rgbaPng(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 255}}));
    };
    const std::string busSaid = "the session bus at unix:path=SOCKET " + kBusSilent;
    const std::string pipeWireSaid = "PipeWire at SOCKET " + kBusSilent;
    const Case cases[] = {
        {"set with the bus stopped",
         nothing,
         {caption, "set", "hello"},
         "",
         3,
         {"written, but the camera could not be told", busSaid},
         [](const fs::path& shared) {
             EXPECT_NE(readAll(shared / captions::kCaptionFileName).find("\"hello\""),
                       std::string::npos);
         }},
        {"image with the bus stopped",
         smallPng,
         {caption, "image", "DIR/logo.png"},
         "",
         3,
         {busSaid},
         [](const fs::path& shared) {
             EXPECT_TRUE(fs::exists(shared / captions::kOverlayImageFileName));
         }},
        {"follow with the bus stopped",
         nothing,
         {caption, "follow"},
         "one\ntwo\nthree\n",
         3,
         {busSaid, "captions are still written"},
         [](const fs::path& shared) {
             EXPECT_NE(readAll(shared / captions::kCaptionFileName).find("\"three\""),
                       std::string::npos);
         }},
        {"status with PipeWire stopped",
         nothing,
         {caption, "status"},
         "",
         1,
         {"caption: none published", "camera: unknown, " + pipeWireSaid},
         nullptr},
        {"--list-cameras with PipeWire stopped",
         nothing,
         {camera, "--list-cameras", "--no-v4l2"},
         "",
         1,
         {"orvane-camera: " + pipeWireSaid},
         nullptr},
        {"status with a caption file the camera refuses",
         [](const fs::path& shared, const fs::path&) {
             writeCaption(shared, R"({"active": true, "isPartial": false})");
         },
         {caption, "status"},
         "",
         1,
         {"caption: camera-overlay-caption.json is refused (\"text\" is missing, it must be a "
          "string); the camera keeps showing the caption and overlay image it last accepted"},
         nullptr},
        {"status with a caption file that is no JSON",
         [](const fs::path& shared, const fs::path&) { writeCaption(shared, "{\"active\": tru"); },
         {caption, "status"},
         "",
         1,
         {"caption: camera-overlay-caption.json is refused (not valid JSON in UTF-8)"},
         nullptr},
        {"status with an overlay image the camera refuses",
         [](const fs::path& shared, const fs::path&) {
             writeCaption(shared, kShown);
             testing::writeFile(shared / captions::kOverlayImageFileName, std::string("GIF89a"));
         },
         {caption, "status"},
         "",
         1,
         {"caption: \"shown\" (final)",
          "overlay image: camera-overlay-image.png is refused (not a PNG file); no overlay image "
          "is shown"},
         nullptr},
        {"a snapshot over a picture that is no PNG",
         [](const fs::path&, const fs::path& dir) {
             testing::writeFile(dir / "photo.png", std::string("\xff\xd8\xff\xe0 a JPEG"));
         },
         {snapshot, "DIR/out.png", "--picture", "DIR/photo.png"},
         "",
         1,
         {"orvane-snapshot: cannot read the picture DIR/photo.png: not a PNG file"},
         nullptr},
        {"a snapshot over a 16384x16384 picture",
         [](const fs::path&, const fs::path& dir) {
             // Only the header is needed: the size is refused before any pixel is read.
             testing::writeFile(dir / "huge.png",
                                testing::pngFromScanlines(16384, 16384, testing::PngColor::Gray, 1,
                                                          testing::Bytes(2049, 0)));
         },
         {snapshot, "DIR/out.png", "--picture", "DIR/huge.png"},
         "",
         1,
         {"cannot read the picture DIR/huge.png: 16384x16384 pixels, larger than 16384 pixels a "
          "side or 64 megapixels"},
         nullptr},
        {"a snapshot over a missing picture",
         nothing,
         {snapshot, "DIR/out.png", "--picture", "DIR/none.png"},
         "",
         1,
         {"cannot read the picture DIR/none.png: No such file or directory"},
         nullptr},
        {"a snapshot over a 6000x4000 picture, reduced as it is read",
         [](const fs::path&, const fs::path& dir) {
             testing::writeFile(dir / "large.png", testing::blackBitmapPng(6000, 4000));
         },
         {snapshot, "DIR/out.png", "--picture", "DIR/large.png"},
         "",
         0,
         {},
         nullptr},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir scratch;
        fs::remove_all(daemons.sharedFolder());
        fs::create_directory(daemons.sharedFolder());
        fs::permissions(daemons.sharedFolder(), fs::perms::owner_all, fs::perm_options::replace);
        c.prepare(daemons.sharedFolder(), scratch.path());
        std::vector<std::string> argv;
        for (std::string arg : c.command) {
            if (arg.starts_with("DIR/")) {
                arg = scratch.path() + arg.substr(3);
            }
            argv.push_back(arg);
        }
        // Well past the tools' bounds: a command still running then waits for good.
        const auto run =
            testing::runCommand(argv, 60s,
                                {"XDG_RUNTIME_DIR=" + daemons.runtimeDir(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + daemons.busSocket(),
                                 "-PIPEWIRE_REMOTE", "-PIPEWIRE_RUNTIME_DIR"},
                                c.input);
        ASSERT_TRUE(run.exitStatus.has_value()) << "still waiting after 60 s:\n" << run.output;
        EXPECT_EQ(*run.exitStatus, c.status) << run.output;
        for (std::string said : c.said) {
            for (const auto& [word, value] :
                 {std::pair<std::string, std::string>{"unix:path=SOCKET",
                                                      "unix:path=" + daemons.busSocket()},
                  {"PipeWire at SOCKET", "PipeWire at " + daemons.pipeWireSocket()},
                  {"DIR/", scratch.path() + "/"}}) {
                for (size_t at; (at = said.find(word)) != std::string::npos;) {
                    said.replace(at, word.size(), value);
                }
            }
            EXPECT_NE(run.output.find(said), std::string::npos)
                << "expected: " << said << "\nsaid: " << run.output;
        }
        if (c.check) {
            c.check(daemons.sharedFolder());
        }
    }
}

}  // namespace
}  // namespace orvane
