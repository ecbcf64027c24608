/*
 * Checks closures run on a serial queue and repeating timers that deliver their ticks on such a
 * queue. Work is handed over with async, and an empty sync then acts as a barrier: it returns once
 * what was queued earlier has run, so the test thread can read what the closures wrote. Timers are
 * scheduled and given a handler before resume starts them, and ending one is followed by the same
 * barrier before its ticks are counted.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/video/MediaTime.h"

namespace orvane::dispatch {
namespace {

TEST(SerialQueue, RunsClosuresInOrderOneAtATimeOnItsOwnThread) {
    SerialQueue queue("com.orvanelabs.test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offQueue{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // fetch_add returns the count before this closure joined, so anything but 0 means
            // another closure is still between its add and its subtract.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (!queue.isCurrent())
                offQueue = true;
            // The vector has no lock: the pushes are race-free only because closures do not
            // overlap, and the reads below only because the sync comes first.
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
    }
}

// top -H shows what each thread does: the label's last component, not the end of its prefix.
TEST(SerialQueue, ThreadIsNamedAfterTheLabelsLastComponent) {
    // Linux thread names hold 15 characters and a terminating NUL, hence the 16-byte buffer and
    // the cut to "aVeryLongCompon". A label ending in a dot has an empty last component, so its
    // whole text is expected.
    const struct {
        const char* label;
        const char* threadName;
    } cases[] = {
        {"com.orvanelabs.translate.cameraTimer", "cameraTimer"},
        {"com.orvanelabs.translate.cameraCapture", "cameraCapture"},
        {"com.orvanelabs.host.client", "client"},
        {"com.orvanelabs.test.aVeryLongComponentName", "aVeryLongCompon"},
        {"plain", "plain"},
        {"trailing.", "trailing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SerialQueue queue(c.label);
        char name[16] = {};
        queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
        EXPECT_STREQ(name, c.threadName);
    }
}

TEST(SerialQueue, SyncFromItsOwnClosureRunsInline) {
    SerialQueue queue("com.orvanelabs.test.inline");
    bool ran = false;
    // The inner call is made on the queue's own thread. If it queued its closure and waited, it
    // would wait for the outer closure, which cannot end before it: a deadlock.
    queue.sync([&] { queue.sync([&] { ran = true; }); });
    EXPECT_TRUE(ran);
}

TEST(SerialQueue, DestructionRunsWhatWasQueuedAndMayHappenOnTheQueue) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("com.orvanelabs.test.drain");
        // Nothing waits for these closures, so the count reaches 10 only if the destructor runs
        // what is still pending. The counter is declared outside the scope because it must outlive
        // the queue.
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran.load(), 10);

    // The last owner drops the queue from inside one of its closures.
    auto queue = std::make_shared<SerialQueue>("com.orvanelabs.test.self");
    std::promise<void> done;
    auto finished = done.get_future();
    // The move into the closure empties the shared pointer, so the call goes through a raw pointer
    // taken beforehand.
    SerialQueue* raw = queue.get();
    raw->async([owned = std::move(queue), &done]() mutable {
        // The queue is destroyed here, on its own thread, while this closure is running. The
        // closure and its captures must survive that, as the promise is still reached through
        // them.
        owned.reset();
        done.set_value();
    });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(TimerSource, NextDeadlineSkipsMissedTicksInsteadOfBursting) {
    constexpr uint64_t kStart = 1'000'000'000;
    constexpr uint64_t kInterval = 33'333'333;
    struct Case {
        uint64_t currentTick;
        uint64_t nowNs;
        uint64_t expected;
    };
    // The expected index is the larger of the current tick plus one and the number of whole
    // intervals elapsed plus one. At tick 5 with 9 intervals and 1 ns elapsed that is max(6, 10) =
    // 10. Times before the start need care, as the unsigned difference would wrap.
    const Case cases[] = {
        {0, kStart, 1},                       // first tick on time
        {0, kStart + 100, 1},                 // slightly late: still the next one
        {5, kStart + 5 * kInterval + 10, 6},  // on the grid
        {5, kStart + 9 * kInterval + 1, 10},  // ran 4 intervals late: 6..9 skipped
        {5, kStart + 9 * kInterval, 10},      // exactly on deadline 9: that one is past
        {5, kStart + 3 * kInterval, 6},       // clock behind the tick: never goes back
        {0, kStart - 5, 1},                   // before the start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextTickIndex(kStart, kInterval, c.currentTick, c.nowNs), c.expected)
            << c.currentTick << " at " << c.nowNs;
    }
    // Deadlines are computed from the start, so they never drift: tick k is at start + k ×
    // interval.
    EXPECT_EQ(nextTickIndex(kStart, kInterval, 29, kStart + 30 * kInterval - 1), 30u);
}

TEST(TimerSource, TicksOnItsQueueUntilCancelledOrReleased) {
    SerialQueue queue("com.orvanelabs.test.timer");
    std::mutex mutex;
    std::condition_variable ticked;
    int ticks = 0;
    bool offQueue = false;
    auto timer = TimerSource::make(queue);
    timer->schedule(video::HostClock::nowNs(), 0.005);
    timer->setEventHandler([&] {
        // The handler runs on the queue's thread, so the counter and the flag are shared with the
        // test thread under this mutex.
        std::lock_guard guard(mutex);
        offQueue |= !queue.isCurrent();
        ++ticks;
        ticked.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // The first deadline has already come and 50 ms spans ten intervals, so a timer running
        // too early would be noticed.
        EXPECT_FALSE(ticked.wait_for(lock, std::chrono::milliseconds(50), [&] {
            return ticks > 0;
        })) << "a timer does not tick before it is resumed";
    }
    timer->resume();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ticked.wait_for(lock, std::chrono::seconds(20), [&] { return ticks >= 3; }));
    }
    timer->cancel();
    EXPECT_TRUE(timer->isCancelled());
    queue.sync([] {});  // a tick already running has finished
    int afterCancel;
    {
        std::lock_guard guard(mutex);
        afterCancel = ticks;
        EXPECT_FALSE(offQueue);
    }
    // Releasing the last reference ends a timer too.
    auto second = TimerSource::make(queue);
    std::atomic<int> secondTicks{0};
    second->schedule(video::HostClock::nowNs(), 0.005);
    second->setEventHandler([&] { ++secondTicks; });
    second->resume();
    // At least one tick must have been seen, or a timer that never started would pass the release
    // check.
    while (secondTicks.load() == 0) {
        std::this_thread::yield();
    }
    second.reset();
    queue.sync([] {});
    const int secondAfterRelease = secondTicks.load();

    // Twelve intervals pass, then the barrier flushes any tick queued meanwhile, so both counts
    // would have grown if either timer were alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    queue.sync([] {});
    std::lock_guard guard(mutex);
    EXPECT_EQ(ticks, afterCancel);
    EXPECT_EQ(secondTicks.load(), secondAfterRelease);
}

}  // namespace
}  // namespace orvane::dispatch
