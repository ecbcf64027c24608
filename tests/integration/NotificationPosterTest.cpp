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
#include "integration/PipeWireHostSupport.h"
#include "platform/notify/NotificationObserver.h"
#include "platform/notify/NotificationPoster.h"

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
        return waitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 5s) ? std::move(bus)
                                                                                : nullptr;
    };

    auto bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start";
    std::string error;
    auto poster = notify::NotificationPoster::connect(kName, error);
    ASSERT_TRUE(poster) << error;
    int received = 0;
    auto observer = notify::NotificationObserver::observe(
        kName, [&] { ++received; }, error);
    ASSERT_TRUE(observer) << error;
    EXPECT_EQ(poster->post(), std::nullopt);
    EXPECT_EQ(poster->post(), std::nullopt);
    EXPECT_TRUE(deliverUntil([&] { return received == 2; }));

    observer.reset();
    bus.reset();  // stopped and reaped: its socket no longer answers
    EXPECT_NE(poster->post(), std::nullopt) << "a post to a bus that is gone succeeded";
    // No bus yet: the new connection fails too, and says so.
    EXPECT_NE(poster->post(), std::nullopt);

    bus = startBus();
    ASSERT_TRUE(bus) << "dbus-daemon did not start again";
    observer = notify::NotificationObserver::observe(
        kName, [&] { ++received; }, error);
    ASSERT_TRUE(observer) << error;
    EXPECT_EQ(poster->post(), std::nullopt);
    EXPECT_TRUE(deliverUntil([&] { return received == 3; }));
}

}  // namespace
}  // namespace orvane::testing
