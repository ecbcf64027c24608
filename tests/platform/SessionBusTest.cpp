#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/notify/NotificationObserver.h"
#include "platform/notify/NotificationPoster.h"
#include "support/TestEnvironment.h"

namespace orvane::notify {
namespace {

// Names that cannot become a D-Bus interface and member are refused before any bus is asked.
TEST(SessionBusTest, RefusesNamesThatAreNoInterfaceAndMember) {
    for (const char* name : {"", "didChange", "com.orvanelabs.didChange.", ".didChange",
                             "com.orvane-labs.translate.didChange", "com.orvanelabs.did-Change",
                             "com..orvanelabs.didChange", "com.orvanelabs.1didChange"}) {
        SCOPED_TRACE(name);
        std::string error;
        EXPECT_EQ(NotificationObserver::observe(
                      name, [] {}, error),
                  nullptr);
        EXPECT_NE(error.find("not a D-Bus interface and member"), std::string::npos) << error;
        auto postError = postNotification(name);
        ASSERT_TRUE(postError);
        EXPECT_NE(postError->find("not a D-Bus interface and member"), std::string::npos);
    }
}

TEST(SessionBusTest, UnreachableBusIsAnErrorNotAHang) {
    const testing::EnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS",
                                           "unix:path=/nonexistent/orvane-bus");
    std::string error;
    EXPECT_EQ(NotificationObserver::observe(
                  "com.orvanelabs.translate.cameraOverlay.didChange", [] {}, error),
              nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(postNotification("com.orvanelabs.translate.cameraOverlay.didChange"));
}

}  // namespace
}  // namespace orvane::notify
