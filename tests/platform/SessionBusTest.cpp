/*
 * Checks that observing and posting a notification both report failure as an error value, for
 * malformed names and for a session bus that cannot be reached.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/notify/NotificationObserver.h"
#include "platform/notify/NotificationPoster.h"
#include "support/TestEnvironment.h"

namespace orvane::notify {
namespace {

// Names that cannot become a D-Bus interface and member are refused before any bus is asked.
TEST(SessionBusTest, RefusesNamesThatAreNoInterfaceAndMember) {
    // The part after the last dot is the member and the rest the interface. "didChange" thus lacks
    // an interface, and "1didChange" is no member because it starts with a digit.
    for (const char* name : {"", "didChange", "com.orvanelabs.didChange.", ".didChange",
                             "com.orvane-labs.translate.didChange", "com.orvanelabs.did-Change",
                             "com..orvanelabs.didChange", "com.orvanelabs.1didChange"}) {
        SCOPED_TRACE(name);
        auto observer = NotificationObserver::observe(name, [] {});
        ASSERT_FALSE(observer);
        // The wording matters: without a session bus a valid name would fail too, and only this
        // text shows that the name was the reason.
        EXPECT_NE(observer.error().find("not a D-Bus interface and member"), std::string::npos)
            << observer.error();
        auto posted = postNotification(name);
        ASSERT_FALSE(posted);
        EXPECT_NE(posted.error().find("not a D-Bus interface and member"), std::string::npos);
    }
}

TEST(SessionBusTest, UnreachableBusIsAnErrorNotAHang) {
    // The socket path lies in a directory that does not exist, so connecting fails whether or not
    // the machine has a session bus.
    const testing::EnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS",
                                           "unix:path=/nonexistent/orvane-bus");
    auto observer =
        NotificationObserver::observe("com.orvanelabs.translate.cameraOverlay.didChange", [] {});
    ASSERT_FALSE(observer);
    EXPECT_FALSE(observer.error().empty());
    EXPECT_FALSE(postNotification("com.orvanelabs.translate.cameraOverlay.didChange"));
}

}  // namespace
}  // namespace orvane::notify
