// Device-node reports to readers: a probe (open and close within the debounce) is no reader, an
// opener that stays is one from the debounce on, the last close ends reading at once, and the
// driver's client-usage event, once it has come, overrides what inotify says. PipeWire's own hold
// (the daemon keeping the device open for a node WirePlumber made of it) is never a reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/service/LoopbackReaderTracker.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kDebounceMs = 250;

// Steps, each a letter and a number: "oT" another process opened the node at T ms, "cT" closed it,
// "tT" the clock reached T ms (the watcher woke), "uN" the client-usage event said N readers
// stream, "x" the device went away, "hN@T" N processes held the device when watching began at
// T ms, "pN@T" N of the openers are PipeWire's as counted at T ms, "bREPORTS/N@T" opens ("o") and
// closes ("c") read together at T ms with PipeWire's N counted after them ("/N" left out: not
// counted). The result lists each change: "+T" readers arrived at T ms,
// "-T" gone (T is the time of the step that caused it; "uN" and "x" carry no time: "+" or "-").
std::string run(const std::string& steps) {
    LoopbackReaderTracker tracker(kDebounceMs * kMs);
    std::istringstream in(steps);
    std::string step;
    std::string changes;
    while (in >> step) {
        const char kind = step[0];
        // "o", "c", "t", "u": a number follows; "b", "h", "p": a time after "@".
        const auto at = step.find('@');
        const uint64_t atMs = at == std::string::npos ? 0 : std::stoull(step.substr(at + 1));
        const uint64_t number =
            step.size() > 1 && kind != 'b' ? std::stoull(step.substr(1, at - 1)) : 0;
        std::optional<uint64_t> whenMs;  // the time the result names
        LoopbackReaderTracker::Change change = LoopbackReaderTracker::Change::None;
        switch (kind) {
            case 'o':
                change = tracker.opened(number * kMs);
                whenMs = number;
                break;
            case 'c':
                change = tracker.closed(number * kMs);
                whenMs = number;
                break;
            case 't':
                change = tracker.timeReached(number * kMs);
                whenMs = number;
                break;
            case 'u':
                change = tracker.usageReported(uint32_t(number));
                break;
            case 'x':
                change = tracker.deviceLost();
                break;
            case 'b': {
                const auto slash = step.find('/');
                std::vector<LoopbackReaderTracker::NodeReport> reports;
                for (const char r : step.substr(1, std::min(slash, at) - 1)) {
                    reports.push_back(r == 'o' ? LoopbackReaderTracker::NodeReport::Opened
                                               : LoopbackReaderTracker::NodeReport::Closed);
                }
                std::optional<uint32_t> holds;
                if (slash != std::string::npos) {
                    holds = uint32_t(std::stoul(step.substr(slash + 1, at - slash - 1)));
                }
                change = tracker.reportsRead(reports, holds, atMs * kMs);
                whenMs = atMs;
                break;
            }
            case 'h':
                change = tracker.alreadyOpen(uint32_t(number), atMs * kMs);
                whenMs = atMs;
                break;
            case 'p':
                change = tracker.pipeWireHolds(uint32_t(number), atMs * kMs);
                whenMs = atMs;
                break;
            default:
                ADD_FAILURE() << "unknown step " << step;
                break;
        }
        if (change == LoopbackReaderTracker::Change::None) {
            continue;
        }
        if (!changes.empty()) {
            changes += ' ';
        }
        changes += change == LoopbackReaderTracker::Change::ReadersArrived ? '+' : '-';
        if (whenMs) {
            changes += std::to_string(*whenMs);
        }
    }
    return changes;
}

struct Case {
    const char* what;
    const char* steps;
    const char* changes;
};

class LoopbackReaderTrackerTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopbackReaderTrackerTest, TurnsNodeReportsIntoReaders) {
    const auto& c = GetParam();
    EXPECT_EQ(run(c.steps), c.changes) << c.what << ": " << c.steps;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LoopbackReaderTrackerTest,
    ::testing::Values(
        Case{"a reader, from the debounce on", "o0 t249 t250 c4000", "+250 -4000"},
        Case{"a probe is no reader", "o0 c20 t250 t1000", ""},
        Case{"a probe, then a reader: the debounce starts again", "o0 c20 o100 t250 t350 c900",
             "+350 -900"},
        Case{"a late wake-up still counts the reader", "o0 t900", "+900"},
        Case{"a second opener changes nothing", "o0 t250 o300 c400 c500", "+250 -500"},
        Case{"a probe beside a reader keeps it", "o0 t250 o300 c310 t2000", "+250"},
        Case{"two openers, one stays", "o0 o10 c20 t250", "+250"},
        Case{"a close without its open", "c0 o10 t260", "+260"},
        Case{"an event past the debounce needs no wake-up", "o0 o300", "+300"},
        Case{"the device goes while read", "o0 t250 x c300 o400 t649 t650", "+250 - +650"},
        Case{"the driver's count overrides inotify", "u0 o0 t1000 u1 c2000 u0", "+ -"},
        Case{"the driver's count ends an inotify reader", "o0 t250 u0", "+250 -"},
        Case{"a new device is counted by inotify again", "u1 x o0 t250", "+ - +250"},
        Case{"an app holding the device before the watch reads from the debounce on",
             "h1@0 t249 t250 c900", "+250 -900"},
        Case{"two held it before: the readers go with the second close",
             "h2@100 t350 c400 t1000 c1200", "+350 -1200"},
        Case{"one held it before and one opens after", "h1@0 o100 t250 c300 c400", "+250 -400"},
        Case{"one held it before, but only for a moment", "h1@0 c100 t250", ""},
        Case{"nobody held it before", "h0@0 t250", ""},
        Case{"with the driver's count, holders do not count", "u0 h1@0 t300", ""},
        Case{"PipeWire holding the device is no reader", "bo/1@0 t250 t5000", ""},
        Case{"PipeWire held it before the watch, beside an app", "p1@0 h2@0 t250 c900",
             "+250 -900"},
        Case{"an app opens while PipeWire holds it", "bo/1@0 o500 t749 t750 c900", "+750 -900"},
        Case{"PipeWire takes the device while an app reads: the app's close ends reading",
             "o0 t250 bo/1@300 bc/1@900", "+250 -900"},
        Case{"PipeWire lets go while an app reads: reading goes on",
             "bo/1@0 o100 t350 bc/0@400 t2000", "+350"},
        Case{"an app leaves and PipeWire takes the device in one read", "o0 t250 bco/1@300 t2000",
             "+250 -300"},
        Case{"PipeWire leaves and an app takes the device in one read",
             "bo/1@0 bco/0@300 t549 t550", "+550"},
        Case{"an app's probe read with PipeWire's open", "bocoo/1@0 t249 t250", "+250"},
        Case{"a probe read whole beside PipeWire", "bo/1@0 boc/1@100 t1000", ""},
        Case{"a read without PipeWire's count keeps the last one", "bo/1@0 bo@100 t349 t350",
             "+350"},
        Case{"PipeWire counted late: the readers it seemed to be go", "o0 t250 p1@400",
             "+250 -400"},
        Case{"PipeWire holds more than the openers seen", "p2@0 o0 t1000", ""},
        Case{"the device goes: PipeWire's holds are forgotten", "bo/1@0 x o100 t350", "+350"},
        Case{"with the driver's count, PipeWire's holds do not matter", "u1 p1@0 c100", "+"}),
    testing::NameFromWhat());

TEST(LoopbackReaderTracker, AsksToBeWokenAtTheEndOfTheDebounceOnly) {
    LoopbackReaderTracker tracker(kDebounceMs * kMs);
    EXPECT_FALSE(tracker.deadlineNs());
    (void)tracker.opened(100 * kMs);
    (void)tracker.opened(200 * kMs);
    EXPECT_EQ(tracker.deadlineNs(), (100 + kDebounceMs) * kMs);
    (void)tracker.timeReached((100 + kDebounceMs) * kMs);
    EXPECT_TRUE(tracker.reading());
    EXPECT_FALSE(tracker.deadlineNs());
}

}  // namespace
}  // namespace orvane::service
