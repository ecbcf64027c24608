// The poster behind orvane-caption follow against a session bus of its own, which the test stops
// and starts again: the connection it keeps fails with the bus, and the next post after the bus
// is back connects anew.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "captions/CaptionStoreFixture.h"
#include "platform/notify/NotificationObserver.h"
#include "platform/notify/NotificationPoster.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {
namespace {

constexpr const char* kName = "com.orvanelabs.translate.cameraOverlay.didChange";

// Runs the default main context, where observers deliver, until `done` holds or 10 s pass.
bool deliverUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// A post that reached the bus, or the failure with the poster's reason.
::testing::AssertionResult posted(notify::NotificationPoster& poster) {
    auto result = poster.post();
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << result.error();
}

TEST(NotificationPosterTest, PostsAgainOnceARestartedBusIsBack) {
    if (auto missing = missingTool({"dbus-daemon"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    TempDir dir;
    const std::string socket = dir.path() + "/bus";
    const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);
    auto startBus = [&] {
        std::filesystem::remove(socket);
        auto bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket});
        return waitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 20s) ? std::move(bus)
                                                                                 : nullptr;
    };

    auto bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    auto connected = notify::NotificationPoster::connect(kName);
    ASSERT_TRUE(connected) << connected.error();
    notify::NotificationPoster& poster = **connected;
    int received = 0;
    auto observed = notify::NotificationObserver::observe(kName, [&] { ++received; });
    ASSERT_TRUE(observed) << observed.error();
    std::unique_ptr<notify::NotificationObserver> observer = std::move(*observed);
    EXPECT_TRUE(posted(poster));
    EXPECT_TRUE(posted(poster));
    EXPECT_TRUE(deliverUntil([&] { return received == 2; }));

    observer.reset();
    bus.reset();  // stopped and reaped: its socket no longer answers
    EXPECT_FALSE(posted(poster)) << "a post to a bus that is gone succeeded";
    // No bus yet: the new connection fails too, and says so.
    auto reconnected = poster.post();
    ASSERT_FALSE(reconnected);
    EXPECT_FALSE(reconnected.error().empty());

    bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start again";
    auto observedAgain = notify::NotificationObserver::observe(kName, [&] { ++received; });
    ASSERT_TRUE(observedAgain) << observedAgain.error();
    observer = std::move(*observedAgain);
    EXPECT_TRUE(posted(poster));
    EXPECT_TRUE(deliverUntil([&] { return received == 3; }));
}

}  // namespace
}  // namespace orvane::testing
