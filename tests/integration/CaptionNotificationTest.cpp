// The caption feed against a real session bus: signals from orvane-caption, from dbus-send and
// from a raw connection reach the caption store through the main loop, a burst of them costs
// few reloads, the store follows a session bus that restarts, and orvane-caption's files read
// back through the camera's reader.

#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "OrvaneCameraExtension/captions/CaptionPublisher.h"
#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "captions/CaptionStoreFixture.h"
#include "captions/TestPng.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/NotificationObserver.h"
#include "platform/runloop/MainLoop.h"
#include "platform/util/GLibPtr.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kWaitLimit = 10s;

captions::CameraOverlayPayload record(bool active, std::string text, bool isPartial,
                                      std::optional<std::string> id) {
    return captions::CameraOverlayPayload{active, std::move(text), isPartial, std::move(id)};
}

// Runs the main loop (the camera's own run loop) until `done` holds or the wait limit passes.
bool runMainLoopUntil(const std::function<bool()>& done) {
    struct State {
        const std::function<bool()>* done;
        std::chrono::steady_clock::time_point deadline;
        bool result = false;
    } state{&done, std::chrono::steady_clock::now() + kWaitLimit};
    const guint source = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<State*>(data);
            s->result = (*s->done)();
            if (s->result || std::chrono::steady_clock::now() > s->deadline) {
                runloop::stop();
            }
            return G_SOURCE_CONTINUE;
        },
        &state);
    runloop::run();
    g_source_remove(source);
    return state.result;
}

// Runs a program with `input` on its standard input; its exit status, or -1 when it did not end
// within the wait limit.
int runProgram(const std::vector<std::string>& argv, const std::string& input = {}) {
    return testing::runCommand(argv, kWaitLimit, {}, input).exitStatus.value_or(-1);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CaptionNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus (DBUS_SESSION_BUS_ADDRESS unset); run under "
                            "scripts/with-pipewire";
        }
        if (auto observer = notify::NotificationObserver::observe("a.b.c", [] {}); !observer) {
            GTEST_SKIP() << "session bus not reachable: " << observer.error();
        }
        _environment.emplace(testing::SessionBus::Inherited);
        auto publisher = captions::CaptionPublisher::open();
        ASSERT_TRUE(publisher) << publisher.error();
        _publisher.emplace(std::move(*publisher));
    }

    std::filesystem::path folder() const {
        return _environment->runtimeDir() / captions::kApplicationGroup;
    }

    captions::CaptionPublisher& publisher() { return *_publisher; }

  private:
    std::optional<testing::ScopedEnvironment> _environment;
    std::optional<captions::CaptionPublisher> _publisher;
};

TEST_F(CaptionNotificationTest, ToolSignalReloadsTheStoreOnTheMainLoop) {
    ASSERT_TRUE(publisher().writeCaption(record(true, "first", false, "a")));
    auto store = CaptionStore::create();
    ASSERT_EQ(store->snapshot().caption, record(true, "first", false, "a"));

    ASSERT_EQ(runProgram({ORVANE_CAPTION_BINARY, "set", "second", "--utterance", "b"}), 0);
    // The tool has written and signalled, but nothing reloads until the main loop runs.
    EXPECT_EQ(store->snapshot().caption, record(true, "first", false, "a"));
    ASSERT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption->text == "second"; }));
    EXPECT_EQ(store->snapshot().caption, record(true, "second", false, "b"));
    EXPECT_EQ(store->snapshot().previous, "first");
}

TEST_F(CaptionNotificationTest, DbusSendFromAnyPathWithArgumentsIsANotification) {
    ASSERT_TRUE(publisher().writeCaption(record(true, "first", false, std::nullopt)));
    auto store = CaptionStore::create();

    const std::pair<const char*, std::vector<std::string>> sends[] = {
        {"plain",
         {"dbus-send", "--session", "--type=signal", "/com/orvanelabs/translate",
          "com.orvanelabs.translate.cameraOverlay.didChange"}},
        {"other path, arguments",
         {"dbus-send", "--session", "--type=signal", "/x/y",
          "com.orvanelabs.translate.cameraOverlay.didChange", "string:hello", "int32:7"}},
    };
    int n = 0;
    for (const auto& [name, argv] : sends) {
        SCOPED_TRACE(name);
        const std::string text = "caption " + std::to_string(++n);
        ASSERT_TRUE(publisher().writeCaption(record(true, text, false, std::nullopt)));
        ASSERT_EQ(runProgram(argv), 0) << "dbus-send failed";
        EXPECT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption->text == text; }));
    }
}

// Only the interface and member select the signal. Signals from one sender arrive in order, so
// once the last one is counted every earlier one has been seen too.
TEST_F(CaptionNotificationTest, ObserverTakesOnlyItsInterfaceAndMember) {
    int count = 0;
    auto observer = notify::NotificationObserver::observe(
        "com.orvanelabs.translate.cameraOverlay.didChange", [&] { ++count; });
    ASSERT_TRUE(observer) << observer.error();

    GError* rawError = nullptr;
    const util::GObjectPtr<GDBusConnection> sender(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    ASSERT_TRUE(sender) << util::GErrorPtr(rawError)->message;
    struct Emit {
        const char* path;
        const char* interface;
        const char* member;
        GVariant* arguments;
    };
    const Emit emits[] = {
        {"/com/orvanelabs/translate", "com.orvanelabs.translate.cameraOverlayX", "didChange",
         nullptr},
        {"/com/orvanelabs/translate", "com.orvanelabs.translate.cameraOverlay", "didChangeX",
         nullptr},
        {"/com/orvanelabs/translate", "com.orvanelabs.translate", "cameraOverlay", nullptr},
        {"/", "com.orvanelabs.translate.cameraOverlay", "didChange", g_variant_new("(si)", "x", 1)},
        {"/com/orvanelabs/translate", "com.orvanelabs.translate.cameraOverlay", "didChange",
         nullptr},
    };
    for (const auto& e : emits) {
        ASSERT_TRUE(g_dbus_connection_emit_signal(sender.get(), nullptr, e.path, e.interface,
                                                  e.member, e.arguments, nullptr));
    }
    g_dbus_connection_flush_sync(sender.get(), nullptr, nullptr);
    EXPECT_TRUE(runMainLoopUntil([&] { return count >= 2; }));
    EXPECT_EQ(count, 2);
}

// A store destroyed with a signal still on its way: no callback may reach it afterwards.
TEST_F(CaptionNotificationTest, DestroyedStoreGetsNoLateCallback) {
    ASSERT_TRUE(publisher().writeCaption(record(true, "first", false, std::nullopt)));
    auto store = CaptionStore::create();
    ASSERT_TRUE(publisher().postChange());
    std::this_thread::sleep_for(100ms);  // let the bus deliver it to the store's connection
    store.reset();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// A companion that signals far faster than a reload runs (this one decodes a large overlay image
// that has just changed): the signals that arrive while one reload runs are answered by one
// reload after it, which shows the newest caption.
TEST_F(CaptionNotificationTest, SignalBurstDuringASlowReloadEndsInTheNewestState) {
    ASSERT_TRUE(publisher().writeCaption(record(true, "caption 0", false, "u")));
    testing::writeFile(folder() / captions::kOverlayImageFileName,
                       testing::blackBitmapPng(4096, 4096));
    auto store = CaptionStore::create();
    const uint64_t atStart = store->reloadCount();

    GError* rawError = nullptr;
    const util::GObjectPtr<GDBusConnection> sender(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &rawError));
    ASSERT_TRUE(sender) << util::GErrorPtr(rawError)->message;
    auto signal = [&] {
        g_dbus_connection_emit_signal(sender.get(), nullptr, "/com/orvanelabs/translate",
                                      "com.orvanelabs.translate.cameraOverlay", "didChange",
                                      nullptr, nullptr);
        g_dbus_connection_flush_sync(sender.get(), nullptr, nullptr);
    };
    constexpr int kBurst = 100;
    std::atomic<bool> burstSent{false};
    std::thread companion([&] {
        // A new modification time: the reload decodes the image again.
        const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
        (void)::utimensat(AT_FDCWD, (folder() / captions::kOverlayImageFileName).c_str(), times, 0);
        signal();
        // Once the reload it causes has begun, a burst of newer captions, each announced.
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (store->reloadCount() == atStart && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        for (int i = 1; i <= kBurst; ++i) {
            (void)publisher().writeCaption(
                record(true, "caption " + std::to_string(i), false, "u"));
            signal();
        }
        burstSent = true;
    });
    const std::string newest = "caption " + std::to_string(kBurst);
    EXPECT_TRUE(
        runMainLoopUntil([&] { return burstSent && store->snapshot().caption->text == newest; }));
    companion.join();
    // Nothing further is pending: another turn of the main loop reloads nothing.
    const uint64_t reloads = store->reloadCount() - atStart;
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_EQ(store->reloadCount() - atStart, reloads);
    EXPECT_LE(reloads, 2u) << "the one in progress and at most one after it";
    EXPECT_EQ(store->snapshot().caption->text, newest);
    EXPECT_TRUE(store->snapshot().overlayImage);
}

// The session bus goes away under the camera and comes back at the same address (a session
// restart, a crashed dbus-daemon): captions stay as they were meanwhile, the store says so once
// each way, reads the files once when the bus is back, picking up a caption written while it
// was gone, and follows signals on the new bus.
TEST(CaptionBusRestartTest, StoreReconnectsAndPicksUpALaterCaption) {
    if (auto missing = testing::missingTool({"dbus-daemon"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    testing::TempDir dir;
    const std::string socket = dir.path() + "/bus";
    testing::EnvironmentVariable savedBus("DBUS_SESSION_BUS_ADDRESS");
    testing::EnvironmentVariable savedRuntimeDir("XDG_RUNTIME_DIR");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    auto startBus = [&] {
        std::filesystem::remove(socket);
        auto bus = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket});
        const bool up = testing::waitUntil([&] { return std::filesystem::exists(socket); },
                                           std::chrono::milliseconds(5000));
        return up ? std::move(bus) : nullptr;
    };
    auto bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";

    auto publisher = captions::CaptionPublisher::open();
    ASSERT_TRUE(publisher) << publisher.error();
    ASSERT_TRUE(publisher->writeCaption(record(true, "before", false, "a")));
    const std::string lost =
        "Orvane Camera: lost the session bus; caption changes are followed again once it is back";
    const std::string back = "Orvane Camera: reconnected to the session bus; captions read again";
    log::Capture logs;
    auto store = CaptionStore::create();
    ASSERT_EQ(store->snapshot().caption->text, "before");

    bus->stop();
    ASSERT_TRUE(runMainLoopUntil([&] { return logs.count(log::Level::Error, lost) == 1; }));
    ASSERT_TRUE(publisher->writeCaption(record(true, "while gone", false, "b")));
    const auto awhile = std::chrono::steady_clock::now() + 500ms;
    runMainLoopUntil([&] { return std::chrono::steady_clock::now() > awhile; });
    EXPECT_EQ(store->snapshot().caption->text, "before") << "nothing announced it yet";
    const uint64_t reloadsWhileGone = store->reloadCount();

    bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start again";
    ASSERT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption->text == "while gone"; }));
    EXPECT_EQ(store->reloadCount(), reloadsWhileGone + 1);
    EXPECT_EQ(logs.count(log::Level::Error, lost), 1u);
    EXPECT_EQ(logs.count(log::Level::Info, back), 1u);

    // Subscribed again on the new bus.
    ASSERT_TRUE(publisher->writeCaption(record(true, "later", false, "c")));
    ASSERT_TRUE(publisher->postChange());
    ASSERT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption->text == "later"; }));
    EXPECT_EQ(store->snapshot().previous, "while gone");
    EXPECT_EQ(logs.count(log::Level::Info, back), 1u);
    store.reset();
}

TEST_F(CaptionNotificationTest, ToolFilesRoundTripThroughTheReader) {
    const auto captionFile = folder() / captions::kCaptionFileName;
    const auto imageFile = folder() / captions::kOverlayImageFileName;
    const std::string tool = ORVANE_CAPTION_BINARY;

    ASSERT_EQ(runProgram({tool, "set", "  Grüße 👋\tend ", "--partial", "--utterance", "u-1"}), 0);
    struct stat status {};
    ASSERT_EQ(::stat(folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(captions::CameraOverlayPayload::decode(readFile(captionFile)),
              record(true, "  Grüße 👋\tend ", true, "u-1"));

    struct Case {
        std::vector<std::string> args;
        captions::CameraOverlayPayload expected;
    };
    const Case cases[] = {
        {{"set", "plain"}, record(true, "plain", false, std::nullopt)},
        {{"set", "--", "--inactive"}, record(true, "--inactive", false, std::nullopt)},
        {{"set", "off", "--inactive", "--utterance", ""}, record(false, "off", false, "")},
        {{"clear"}, record(false, "", false, std::nullopt)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(runProgram(argv), 0);
        EXPECT_EQ(captions::CameraOverlayPayload::decode(readFile(captionFile)), c.expected)
            << c.args[0];
    }
    EXPECT_EQ(runProgram({tool, "set"}), 2);
    EXPECT_EQ(runProgram({tool, "set", "a", "b"}), 2);
    EXPECT_EQ(runProgram({tool, "bogus"}), 2);

    // follow: each non-empty line a new utterance. The store, reloading once after two lines,
    // keeps the caption it replaced as the previous line.
    ASSERT_EQ(runProgram({tool, "follow"}, "one\n\ntwo\r\nthree\n"), 0);
    auto last = captions::CameraOverlayPayload::decode(readFile(captionFile));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "three");
    ASSERT_TRUE(last->utteranceId);
    auto store = CaptionStore::create();
    ASSERT_EQ(runProgram({tool, "follow"}, "four\nfive\n"), 0);
    store->reload();
    EXPECT_EQ(store->snapshot().caption->text, "five");
    EXPECT_EQ(store->snapshot().previous, "three");
    EXPECT_NE(store->snapshot().caption->utteranceId, last->utteranceId);

    // Images: a PNG goes in byte for byte, anything else is refused and leaves the old one.
    const auto png = folder().parent_path() / "overlay.png";
    const auto pngBytes = testing::rgbaPng(2, 1, {{255, 0, 0, 255}, {0, 0, 255, 128}});
    testing::writeFile(png, pngBytes);
    ASSERT_EQ(runProgram({tool, "image", png.string()}), 0);
    EXPECT_EQ(readFile(imageFile), std::string(pngBytes.begin(), pngBytes.end()));
    store->reload();
    ASSERT_TRUE(store->snapshot().overlayImage);
    EXPECT_EQ(store->snapshot().overlayImage->width(), 2u);

    const auto notPng = folder().parent_path() / "notes.txt";
    testing::writeFile(notPng, std::string("hello"));
    EXPECT_EQ(runProgram({tool, "image", notPng.string()}), 1);
    EXPECT_EQ(runProgram({tool, "image", (folder().parent_path() / "missing.png").string()}), 1);
    EXPECT_EQ(readFile(imageFile), std::string(pngBytes.begin(), pngBytes.end()));

    ASSERT_EQ(runProgram({tool, "image", "--none"}), 0);
    EXPECT_FALSE(std::filesystem::exists(imageFile));
    store->reload();
    EXPECT_EQ(store->snapshot().overlayImage, nullptr);

    // Nothing but the two files is left behind in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{captions::kCaptionFileName});
}

// What the tool reads and writes is bounded like what the camera reads: a device or a FIFO given
// as the image is refused at once, and a line longer than a caption file may be is published by
// its end (the end is what the bar shows), which the camera then shows.
TEST_F(CaptionNotificationTest, ToolReadsAndWritesWithinTheCamerasBounds) {
    const std::string tool = ORVANE_CAPTION_BINARY;
    const auto fifo = folder().parent_path() / "overlay.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : std::vector<std::string>{"/dev/zero", fifo.string()}) {
        const auto run = testing::runCommand({tool, "image", file}, kWaitLimit);
        EXPECT_EQ(run.exitStatus, std::optional<int>(1)) << file << ": " << run.output;
        EXPECT_NE(run.output.find(file + ": not a readable regular file"), std::string::npos)
            << run.output;
    }

    auto store = CaptionStore::create();
    const std::string cut = "orvane-caption: a line was longer than the camera shows";
    for (const size_t lineBytes : {size_t(2) << 20, size_t(10) << 20}) {
        SCOPED_TRACE(lineBytes);
        // Two-byte characters, so a cut at an odd place would leave broken UTF-8; twice, so the
        // warning is seen to come once.
        std::string line;
        while (line.size() < lineBytes) {
            line += "é";
        }
        line += " END";
        const auto run = testing::runCommand({tool, "follow"}, kWaitLimit, {},
                                             "short\n" + line + "\n" + line + "\n");
        ASSERT_EQ(run.exitStatus, std::optional<int>(0)) << run.output.substr(0, 500);
        size_t warnings = 0;
        for (size_t at = run.output.find(cut); at != std::string::npos;
             at = run.output.find(cut, at + 1)) {
            ++warnings;
        }
        EXPECT_EQ(warnings, 1u) << run.output.substr(0, 500);

        const std::string file = readFile(folder() / captions::kCaptionFileName);
        EXPECT_LE(file.size(), captions::kMaxCaptionFileBytes);
        EXPECT_GT(file.size(), captions::kMaxCaptionFileBytes - 16);
        const auto caption = captions::CameraOverlayPayload::decode(file);
        ASSERT_TRUE(caption);
        EXPECT_TRUE(caption->text.ends_with("é END"));
        ASSERT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption == caption; }));
    }
}

std::string describe(const std::optional<captions::CameraOverlayPayload>& caption) {
    if (!caption) {
        return "none";
    }
    return ::testing::PrintToString(caption->text) + (caption->isPartial ? " partial" : " final") +
           " " + caption->utteranceId.value_or("(no utterance)");
}

// The unique bus names that sent the change notification, as the bus reports them.
class SenderRecorder {
  public:
    SenderRecorder() {
        _connection.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!_connection) {
            return;
        }
        _subscription = g_dbus_connection_signal_subscribe(
            _connection.get(), nullptr, "com.orvanelabs.translate.cameraOverlay", "didChange",
            nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant*, gpointer self) {
                static_cast<SenderRecorder*>(self)->senders.push_back(sender ? sender : "");
            },
            this, nullptr);
        // A reply to a later call proves the match rule is in place.
        const util::GVariantPtr reply(g_dbus_connection_call_sync(
            _connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr));
    }
    ~SenderRecorder() {
        if (_connection) {
            g_dbus_connection_signal_unsubscribe(_connection.get(), _subscription);
        }
    }
    SenderRecorder(const SenderRecorder&) = delete;
    SenderRecorder& operator=(const SenderRecorder&) = delete;

    std::vector<std::string> senders;

  private:
    util::GObjectPtr<GDBusConnection> _connection;
    unsigned _subscription = 0;
};

// A recogniser's output fed to follow piece by piece: carriage-return hypotheses are partial
// captions of one utterance, a newline gives its final text and ends it, blank lines and
// terminal escapes count for nothing. Every caption comes over one bus connection.
TEST_F(CaptionNotificationTest, FollowShowsHypothesesAndFinalsOfEachUtterance) {
    auto store = CaptionStore::create();
    SenderRecorder recorder;
    testing::ChildProcess follow({ORVANE_CAPTION_BINARY, "follow", "--utterance-prefix", "run7-"},
                                 {}, testing::ChildInput::Pipe);
    ASSERT_TRUE(follow.started());

    struct Step {
        const char* input;
        captions::CameraOverlayPayload caption;
        const char* previous;
    };
    const Step steps[] = {
        {"hel\r", record(true, "hel", true, "run7-1"), ""},
        {"\x1b[2K\rhello wor\r", record(true, "hello wor", true, "run7-1"), ""},
        {"hello world\n", record(true, "hello world", false, "run7-1"), ""},
        {"\n \n\r\x1b[2K\rsecond\r", record(true, "second", true, "run7-2"), "hello world"},
        // A newline right after a hypothesis makes it final as it stands.
        {"\n", record(true, "second", false, "run7-2"), "hello world"},
        {"\x1b[1mthird\x1b[0m\t!\n", record(true, "third\t!", false, "run7-3"), "second"},
        // Input that ends mid-hypothesis still ends its utterance.
        {"fourth\r", record(true, "fourth", true, "run7-4"), "third\t!"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::string(step.input)));
        ASSERT_TRUE(follow.write(step.input));
        EXPECT_TRUE(runMainLoopUntil([&] { return store->snapshot().caption == step.caption; }))
            << "caption now: " << describe(store->snapshot().caption);
        EXPECT_EQ(store->snapshot().previous, step.previous);
    }
    follow.closeInput();
    EXPECT_EQ(follow.waitExit(kWaitLimit), 0) << follow.output();
    EXPECT_TRUE(runMainLoopUntil([&] { return !store->snapshot().caption->isPartial; }));
    EXPECT_EQ(store->snapshot().caption, record(true, "fourth", false, "run7-4"));

    ASSERT_GE(recorder.senders.size(), std::size(steps));
    EXPECT_THAT(recorder.senders, ::testing::Each(recorder.senders.front()));

    EXPECT_EQ(runProgram({ORVANE_CAPTION_BINARY, "follow", "--utterance-prefix"}), 2);
    EXPECT_EQ(runProgram({ORVANE_CAPTION_BINARY, "follow", "extra"}), 2);
}

}  // namespace
}  // namespace orvane
