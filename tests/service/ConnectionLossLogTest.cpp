// Which PipeWire connection losses and reconnections the camera logs, over sequences of events:
// a daemon that goes away is news each time; a loss the camera brings on itself again and again
// (no descriptor left for a client's buffers) is said once, and again when its cause changes.

#include "OrvaneCameraExtension/service/ConnectionLossLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvane::service {
namespace {

// One event: a loss with its errno, or 0 for a reconnection.
struct Case {
    const char* name;
    std::vector<int> events;
    // What each event logged: "lost", "descriptors", "broke", "reconnected", or "" for nothing.
    std::vector<std::string> logged;
};

std::string kind(const std::optional<std::string>& line) {
    if (!line) {
        return "";
    }
    if (line->find("lost the connection") != std::string::npos) {
        return "lost";
    }
    if (line->find("for want of file descriptors") != std::string::npos) {
        return "descriptors";
    }
    if (line->find("broke (") != std::string::npos) {
        return "broke";
    }
    if (line->find("reconnected") != std::string::npos) {
        return "reconnected";
    }
    return "?" + *line;
}

TEST(ConnectionLossLogTest, SaysEachCauseOnceUntilItChanges) {
    constexpr int kBack = 0;
    const Case cases[] = {
        {"daemon restarts are each said",
         {-EPIPE, kBack, -EPIPE, kBack},
         {"lost", "reconnected", "lost", "reconnected"}},
        {"descriptor losses are said once",
         {-EMFILE, kBack, -EMFILE, kBack, -EMFILE, kBack},
         {"descriptors", "reconnected", "", "", "", ""}},
        {"a daemon restart between them is said, and the next descriptor loss too",
         {-EMFILE, kBack, -EMFILE, kBack, -EPIPE, kBack, -EMFILE, kBack},
         {"descriptors", "reconnected", "", "", "lost", "reconnected", "descriptors",
          "reconnected"}},
        {"another cause is said when it comes",
         {-EMFILE, kBack, -ENOMEM, kBack, -ENOMEM, kBack, -EMFILE},
         {"descriptors", "reconnected", "broke", "reconnected", "", "", "descriptors"}},
        {"the system's table full is a want of descriptors too",
         {-ENFILE, kBack},
         {"descriptors", "reconnected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionLossLog log;
        std::vector<std::string> logged;
        for (const int event : c.events) {
            logged.push_back(kind(event == kBack ? log.reconnected()
                                                 : log.lost(event, {.limit = 40, .open = 2})));
        }
        EXPECT_EQ(logged, c.logged);
    }
}

// PipeWire reports a message whose descriptors the kernel could not hand over as a protocol error:
// with fewer descriptors free than one message carries, that is the want of descriptors.
TEST(ConnectionLossLogTest, ProtocolErrorNearTheLimitIsAWantOfDescriptors) {
    struct Loss {
        const char* name;
        int result;
        ConnectionLossLog::Descriptors descriptors;
        const char* logged;
    };
    const Loss losses[] = {
        {"protocol error at the limit", -EPROTO, {.limit = 22, .open = 22}, "descriptors"},
        {"protocol error with a message's worth short",
         -EPROTO,
         {.limit = 64, .open = 36},
         "descriptors"},
        {"protocol error with room to spare", -EPROTO, {.limit = 1024, .open = 40}, "broke"},
        {"protocol error, limit unknown", -EPROTO, {.limit = 0, .open = 0}, "broke"},
        {"another error at the limit stays itself", -ENOMEM, {.limit = 22, .open = 22}, "broke"},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        ConnectionLossLog log;
        EXPECT_EQ(kind(log.lost(loss.result, loss.descriptors)), loss.logged);
    }
}

TEST(ConnectionLossLogTest, ProtocolErrorsAndDescriptorLossesAreOneCause) {
    ConnectionLossLog log;
    const ConnectionLossLog::Descriptors full{.limit = 22, .open = 21};
    EXPECT_EQ(log.lost(-EPROTO, full),
              "Orvane Camera: the connection to PipeWire broke for want of file descriptors (Too "
              "many open files; the open files limit is 22, ulimit -n): apps that stream get no "
              "picture until it is raised; reconnecting without saying so again");
    EXPECT_EQ(log.reconnected(),
              "Orvane Camera: reconnected to PipeWire; the camera is published again");
    EXPECT_EQ(log.lost(-EMFILE, full), std::nullopt);
    EXPECT_EQ(log.reconnected(), std::nullopt);
    EXPECT_EQ(log.lost(-EPROTO, full), std::nullopt);
    EXPECT_EQ(kind(log.lost(-EPROTO, {.limit = 1024, .open = 40})), "broke");
}

TEST(ConnectionLossLogTest, NamesTheLimitAndWhatTheUserSees) {
    ConnectionLossLog log;
    EXPECT_EQ(log.lost(-EMFILE, {.limit = 40, .open = 40}),
              "Orvane Camera: the connection to PipeWire broke for want of file descriptors (Too "
              "many open files; the open files limit is 40, ulimit -n): apps that stream get no "
              "picture until it is raised; reconnecting without saying so again");
}

}  // namespace
}  // namespace orvane::service
