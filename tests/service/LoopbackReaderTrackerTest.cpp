// Device-node reports to readers: a probe (open and close within the debounce) is no reader, an
// opener that stays is one from the debounce on, the last close ends reading at once, and the
// driver's client-usage event, once it has come, overrides what inotify says.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "OrvaneCameraExtension/service/LoopbackReaderTracker.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kDebounceMs = 250;

// Steps, each a letter and a number: "oT" another process opened the node at T ms, "cT" closed it,
// "tT" the clock reached T ms (the watcher woke), "uN" the client-usage event said N readers
// stream, "x" the device went away, "hN@T" N processes held the device when watching began at
// T ms. The result lists each change: "+T" readers arrived at T ms,
// "-T" gone (T is the time of the step that caused it; "uN" and "x" carry no time: "+" or "-").
std::string run(const std::string& steps) {
    LoopbackReaderTracker tracker(kDebounceMs * kMs);
    std::istringstream in(steps);
    std::string step;
    std::string changes;
    while (in >> step) {
        const char kind = step[0];
        const uint64_t number = step.size() > 1 ? std::stoull(step.substr(1)) : 0;
        LoopbackReaderTracker::Change change = LoopbackReaderTracker::Change::None;
        switch (kind) {
            case 'o':
                change = tracker.opened(number * kMs);
                break;
            case 'c':
                change = tracker.closed(number * kMs);
                break;
            case 't':
                change = tracker.timeReached(number * kMs);
                break;
            case 'u':
                change = tracker.usageReported(uint32_t(number));
                break;
            case 'x':
                change = tracker.deviceLost();
                break;
            case 'h': {
                const auto at = step.find('@');
                const uint64_t ms = at == std::string::npos ? 0 : std::stoull(step.substr(at + 1));
                change = tracker.alreadyOpen(uint32_t(number), ms * kMs);
                break;
            }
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
        if (kind != 'u' && kind != 'x') {
            changes += std::to_string(number);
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
        Case{"with the driver's count, holders do not count", "u0 h1@0 t300", ""}),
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
