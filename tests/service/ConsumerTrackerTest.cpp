// Registry announcements to consumers: a node's first link connects it, its last link's removal
// disconnects it, it is named after its application (or its node) and process, and a lost daemon
// takes every consumer with it.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/ConsumerTracker.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

// One registry event as the host feeds it.
struct Event {
    // Decides which of the other fields play() reads; the rest keep their defaults.
    enum class Kind { Node, Client, Link, Removed, DaemonLost } kind = Kind::Removed;
    // Nodes, clients and links share one id space, since a removal gives an id and nothing about
    // what it belonged to. The cases use 30 for clients, 50 and 51 for nodes, and 70 upwards for
    // links.
    uint32_t id = 0;
    // The node's name for a Node, the application's name for a Client, where it may be empty.
    std::string name{};
    std::optional<uint32_t> clientId{};  // a node's client
    // The process the daemon saw at the other end; it takes precedence over claimedPid, which is
    // what the application says about itself.
    std::optional<uint32_t> socketPid{};
    std::optional<uint32_t> claimedPid{};
    uint32_t consumerNodeId = 0;  // a link's input node
};

// Leaving out clientId makes a node that belongs to no client, which is then reported with process
// 0.
Event node(uint32_t id, std::string name, std::optional<uint32_t> clientId = std::nullopt) {
    Event e{.kind = Event::Kind::Node, .id = id};
    e.name = std::move(name);
    e.clientId = clientId;
    return e;
}
Event client(uint32_t id, std::string applicationName, std::optional<uint32_t> socketPid,
             std::optional<uint32_t> claimedPid = std::nullopt) {
    Event e{.kind = Event::Kind::Client, .id = id};
    e.name = std::move(applicationName);
    e.socketPid = socketPid;
    e.claimedPid = claimedPid;
    return e;
}
// Just the input end is given, as that is the node that consumes; the camera's own end plays no
// part in these events.
Event link(uint32_t id, uint32_t consumerNodeId) {
    Event e{.kind = Event::Kind::Link, .id = id};
    e.consumerNodeId = consumerNodeId;
    return e;
}
Event removed(uint32_t id) {
    Event e{.kind = Event::Kind::Removed, .id = id};
    return e;
}
Event daemonLost() {
    Event e{.kind = Event::Kind::DaemonLost};
    return e;
}

// "+name pid@node" for a connect, "-..." for a disconnect.
std::string report(char change, const ExtensionClient& consumer) {
    // The number after "@" is the consumer's node id, not its PipeWire client's id: client 30 with
    // process 42 that owns node 50 gives "+firefox 42@50". A process that is not known prints as
    // 0.
    return change + consumer.name + " " + std::to_string(consumer.pid) + "@" +
           std::to_string(consumer.clientID);
}

// Feeds the events to the tracker in order and collects what it reports. Node and client
// announcements yield no report themselves; they supply the name and process that a later link is
// reported with.
std::vector<std::string> play(ConsumerTracker& tracker, const std::vector<Event>& events) {
    std::vector<std::string> reports;
    for (const auto& e : events) {
        switch (e.kind) {
            case Event::Kind::Node:
                tracker.nodeAnnounced(e.id, e.name, e.clientId);
                break;
            case Event::Kind::Client:
                tracker.clientAnnounced(e.id, e.name, e.socketPid, e.claimedPid);
                break;
            case Event::Kind::Link:
                // Empty when the node already has a link: with links 70 and 71 both to node 50,
                // the first gives "+" and the second nothing.
                if (auto consumer = tracker.linkAdded(e.id, e.consumerNodeId)) {
                    reports.push_back(report('+', *consumer));
                }
                break;
            case Event::Kind::Removed:
                // One call serves nodes, clients and links alike. It returns a consumer when the
                // id was that consumer's last link, and nothing for an unknown id or a link
                // already removed.
                if (auto consumer = tracker.globalRemoved(e.id)) {
                    reports.push_back(report('-', *consumer));
                }
                break;
            case Event::Kind::DaemonLost:
                // A consumer comes once however many links it had, and in order of node id rather
                // than of connection: links to 51 and then twice to 50 end as "-a 0@50", "-b
                // 0@51".
                for (const auto& consumer : tracker.dropAll()) {
                    reports.push_back(report('-', consumer));
                }
                break;
        }
    }
    return reports;
}

// A row that leaves out consumersLeft expects nobody connected at the end.
struct Case {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> reports;
    size_t consumersLeft = 0;
};

// GoogleTest finds this overload by argument lookup and prints the row's description in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.what;
}

class ConsumerTrackerTest : public ::testing::TestWithParam<Case> {};

// The count is checked besides the reports because it shows state they cannot: after one of two
// links is removed there is no "-" line, and the consumer must still be counted.
TEST_P(ConsumerTrackerTest, ReportsConnectsAndDisconnects) {
    const auto& c = GetParam();
    ConsumerTracker tracker;
    EXPECT_EQ(play(tracker, c.events), c.reports) << c.what;
    EXPECT_EQ(tracker.consumerCount(), c.consumersLeft) << c.what;
}

// Several rows pin down when a name is settled. It is taken at the first link, so removing node 50
// and client 30 afterwards still ends in "-firefox 42@50", while a node removed before its link
// gives "+ 0@50". An announced node also outlasts its links: once link 70 is gone, link 72 to node
// 50 reports "+a 0@50" again.
const Case kCases[] = {
    {"a linked node is named after its application and process",
     {client(30, "firefox", 42), node(50, "Firefox video", 30), link(70, 50), removed(70)},
     {"+firefox 42@50", "-firefox 42@50"}},
    {"two links from one consumer: connected by the first, gone with the last",
     {client(30, "obs", 7), node(50, "obs-in", 30), link(70, 50), link(71, 50), removed(70),
      removed(71)},
     {"+obs 7@50", "-obs 7@50"}},
    {"one of two links removed: still connected",
     {node(50, "cheese"), link(70, 50), link(71, 50), removed(71)},
     {"+cheese 0@50"},
     1},
    {"two consumers come and go independently",
     {node(50, "a"), node(51, "b"), link(70, 50), link(71, 51), removed(70), link(72, 50),
      removed(71)},
     {"+a 0@50", "+b 0@51", "-a 0@50", "+a 0@50", "-b 0@51"},
     1},
    {"a client without an application name: the node's name",
     {client(30, "", 42), node(50, "pipewiresrc", 30), link(70, 50)},
     {"+pipewiresrc 42@50"},
     1},
    {"a node without a client: its name, no process",
     {node(50, "pipewiresrc"), link(70, 50)},
     {"+pipewiresrc 0@50"},
     1},
    {"a node whose client was never announced: its name, no process",
     {node(50, "pipewiresrc", 31), link(70, 50)},
     {"+pipewiresrc 0@50"},
     1},
    {"the process the daemon saw wins over the one the application claims",
     {client(30, "chromium", 42, 99), node(50, "video", 30), link(70, 50)},
     {"+chromium 42@50"},
     1},
    {"the claimed process when the daemon saw none",
     {client(30, "chromium", std::nullopt, 99), node(50, "video", 30), link(70, 50)},
     {"+chromium 99@50"},
     1},
    {"node and client removed before the link: the consumer keeps its name",
     {client(30, "firefox", 42), node(50, "video", 30), link(70, 50), removed(50), removed(30),
      removed(70)},
     {"+firefox 42@50", "-firefox 42@50"}},
    {"a node removed before it links again is named afresh: unknown",
     {node(50, "video"), removed(50), link(70, 50)},
     {"+ 0@50"},
     1},
    {"unknown ids: removals of things never seen change nothing",
     {removed(999), node(50, "video"), removed(998), link(70, 50), removed(997)},
     {"+video 0@50"},
     1},
    {"a link removed twice disconnects once",
     {node(50, "video"), link(70, 50), removed(70), removed(70)},
     {"+video 0@50", "-video 0@50"}},
    {"a lost daemon disconnects everyone, by node",
     {node(51, "b"), node(50, "a"), link(71, 51), link(70, 50), link(72, 50), daemonLost()},
     {"+b 0@51", "+a 0@50", "-a 0@50", "-b 0@51"}},
    {"after a lost daemon its old ids mean nothing and names are forgotten",
     {client(30, "firefox", 42), node(50, "video", 30), link(70, 50), daemonLost(), removed(70),
      link(80, 50)},
     {"+firefox 42@50", "-firefox 42@50", "+ 0@50"},
     1},
    {"nothing to drop: a lost daemon reports no one", {node(50, "video"), daemonLost()}, {}},
};

// Test names come from each row's description and GoogleTest rejects duplicates, so a new row
// needs a text of its own.
INSTANTIATE_TEST_SUITE_P(Sequences, ConsumerTrackerTest, ::testing::ValuesIn(kCases),
                         testing::NameFromWhat());

}  // namespace
}  // namespace orvane::service
