// Counting stream starts and stops, the frame timer, and what every delivered frame carries.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "OrvaneCameraExtension/clock/HostTimeConversion.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "support/CameraFixture.h"

namespace orvane {
namespace {

// Checks stream starts and stops from two sides. Some tests call the device source directly and
// read its counter, timer and capture requests through the fixture's access object; others stream
// through the in-process host and judge the samples that arrive. Starts and stops leave work on
// the capture and timer queues, so a test drains the queue concerned before it reads a result that
// depends on it. The last test stands apart and checks only the conversion from seconds to
// nanoseconds.
constexpr const char* kNoCamera = "Orvane Camera: no real camera found; rendering caption-only";

class StreamingTest : public testing::CameraFixture {
  protected:
    enum class Op { Start, Stop };

    // Runs one start or stop on the host's client queue and reports which capture request it
    // queued: 'S' (capture start), 'T' (capture stop) or '-' (none). A capture start without a
    // real camera logs its message; a capture stop empties the latest frame, which is primed here.
    char run(Op op) {
        auto marker = video::PixelBuffer::create(2, 2, video::kPixelFormat32BGRA);
        // Puts a picture in the store so that an empty store afterwards can only come from this
        // operation.
        access->storeFrame(marker, 1.0);
        // Counted beforehand because the log lives through the whole test; only a message added by
        // this operation marks a start.
        const size_t startsBefore = logs.count(log::Level::Info, kNoCamera);
        host.clientQueue().sync([&] {
            if (op == Op::Start) {
                providerSource->deviceSource->startStreaming();
            } else {
                providerSource->deviceSource->stopStreaming();
            }
        });
        // The request is only queued when the client call returns. Without this wait the log and
        // the store could be read before it ran.
        access->drainCaptureQueue();
        const bool started = logs.count(log::Level::Info, kNoCamera) > startsBefore;
        const bool stopped = access->latestFrame() == nullptr;
        // A start's message is looked at first, so 'T' is reported only when no start was logged.
        return started ? 'S' : stopped ? 'T' : '-';
    }

    log::Capture logs;
    // No daemon runs here: the camera list reads empty, so a capture start says it found no
    // camera rather than that the list could not be read.
    capture::ScopedCaptureDeviceListOverride noCameras{{}};
};

TEST_F(StreamingTest, EachStartAndStopMovesTheCounterTheTimerAndCapture) {
    struct Case {
        const char* name;
        bool withPool;
        std::vector<Op> ops;
        // The stream counter after all the operations.
        uint32_t counter;
        bool timer;
        // One letter per operation, in order, as run() reports them.
        std::string captureRequests;
    };
    using enum Op;
    // Two starts and two stops take the counter through 1, 2, 1, 0. Both starts ask for capture,
    // the first stop asks for nothing and the second ends capture, hence "SS-T". A stop at zero
    // leaves the counter at zero but still asks for a capture stop, so a lone stop gives "T".
    const Case cases[] = {
        {"start without pool", false, {Start}, 0, false, "-"},
        {"one start", true, {Start}, 1, true, "S"},
        {"two starts", true, {Start, Start}, 2, true, "SS"},
        {"two starts one stop", true, {Start, Start, Stop}, 1, true, "SS-"},
        {"two starts two stops", true, {Start, Start, Stop, Stop}, 0, false, "SS-T"},
        {"stop with no start", true, {Stop}, 0, false, "T"},
        {"second stop after the last", true, {Start, Stop, Stop}, 0, false, "STT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture for each row so that counter and timer start afresh. The log is a
        // member and is not rebuilt, which run() allows for by comparing counts.
        TearDown();
        SetUp();
        if (!c.withPool) {
            // Without a pool a start has no effect at all: no count, no timer, no capture request.
            access->bufferPool().reset();
        }
        std::string requests;
        for (Op op : c.ops) {
            requests += run(op);
        }
        EXPECT_EQ(access->streamingCounter(), c.counter);
        EXPECT_EQ(access->timer() != nullptr, c.timer);
        EXPECT_EQ(requests, c.captureRequests);
    }
}

TEST_F(StreamingTest, EveryStartReplacesTheTimerAndEndsThePreviousOne) {
    run(Op::Start);
    // A weak pointer, since a strong one would itself keep the first timer alive and hide its
    // release.
    std::weak_ptr<dispatch::TimerSource> first = access->timer();
    ASSERT_FALSE(first.expired());
    run(Op::Start);
    EXPECT_TRUE(first.expired()) << "the previous timer was released, which ends it";
    ASSERT_TRUE(access->timer());
    // A strong reference this time: the timer must still exist after the last stop for isCancelled
    // to be asked.
    auto second = access->timer();
    run(Op::Stop);
    EXPECT_EQ(access->timer(), second) << "a stop at 2 keeps the running timer";
    run(Op::Stop);
    EXPECT_TRUE(second->isCancelled());
    EXPECT_FALSE(access->timer());
}

TEST_F(StreamingTest, CounterAtItsMaximumDoesNotWrap) {
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    access->setStreamingCounter(kMax);
    EXPECT_EQ(run(Op::Start), 'S');
    // The counter stays at its maximum; wrapping to 0 would make the device look idle while
    // clients still stream.
    EXPECT_EQ(access->streamingCounter(), kMax);
    EXPECT_TRUE(access->timer()) << "the start still restarts the timer";
    // The stop brings the counter to kMax - 1, still above zero, so capture goes on.
    EXPECT_EQ(run(Op::Stop), '-');
    EXPECT_EQ(access->streamingCounter(), kMax - 1);
    EXPECT_TRUE(access->timer());
    // The timer is still running here. With the counter at 1 a single stop is enough to end it,
    // where kMax - 1 would take billions.
    access->setStreamingCounter(1);
}

TEST_F(StreamingTest, DeliveredFramesCarryOnlyAPresentationTime) {
    ASSERT_TRUE(host.startStream());
    // Twenty seconds is a ceiling for a busy machine, not an expected delay; the wait is meant to
    // end as soon as the sample is there.
    ASSERT_TRUE(host.waitForSamples(1, std::chrono::seconds(20)))
        << "the first frame comes at once";
    ASSERT_TRUE(host.waitForSamples(4, std::chrono::seconds(20)));
    ASSERT_TRUE(host.stopStream());
    // Lets a tick that was under way at the stop finish, so the list taken next is complete.
    access->drainTimerQueue();

    const auto samples = host.samples();
    uint64_t previousNs = 0;
    for (const auto& s : samples) {
        EXPECT_FALSE(s.timing.duration.isValid());
        EXPECT_EQ(s.timing.duration, video::MediaTime::invalid());
        EXPECT_EQ(s.timing.decodeTimeStamp, video::MediaTime::invalid());
        ASSERT_TRUE(s.timing.presentationTimeStamp.isValid());
        EXPECT_EQ(s.discontinuity, service::StreamDiscontinuityFlags::None);
        // Compared to the nanosecond, so the sender has to agree with this same double
        // multiplication and truncation. Rounding to nearest could differ by one.
        EXPECT_EQ(s.hostTimeNs, uint64_t(s.timing.presentationTimeStamp.seconds() * 1000000000.0));
        EXPECT_LE(s.hostTimeNs, s.arrivalNs) << "stamped after rendering, before sending";
        // Strictly increasing. Starting from 0, it also demands a nonzero time on the first
        // sample.
        EXPECT_GT(s.hostTimeNs, previousNs);
        previousNs = s.hostTimeNs;
        EXPECT_EQ(s.width, 1280u);
        EXPECT_EQ(s.height, 720u);
        EXPECT_EQ(s.pixelFormat, 875704438u);
    }
}

TEST_F(StreamingTest, FramesFlowUntilTheLastStop) {
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(host.waitForSamples(3, std::chrono::seconds(20)));
    ASSERT_TRUE(host.stopStream());
    const size_t afterFirstStop = host.sampleCount();
    // Counted from the first stop, so three frames must be new; frames sent while both clients
    // streamed do not satisfy it.
    ASSERT_TRUE(host.waitForSamples(afterFirstStop + 3, std::chrono::seconds(20)))
        << "one of two clients left: frames keep coming";
    ASSERT_TRUE(host.stopStream());
    access->drainTimerQueue();  // a tick that was running has finished
    const size_t afterLastStop = host.sampleCount();
    // Gives a timer that wrongly survived time to fire; without the pause the counts would match
    // trivially.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(host.sampleCount(), afterLastStop);
}

class HeldSamplesTest : public testing::CameraFixture {
  protected:
    // With Hold the host keeps the samples it receives, so their buffers stay out of the pool
    // until clearSamples.
    HeldSamplesTest() : CameraFixture(service::InProcessHost::SampleRetention::Hold) {}
};

TEST_F(HeldSamplesTest, AtMostFiveBuffersAreOutAndTheRestOfTheTicksDrop) {
    ASSERT_TRUE(host.startStream());
    ASSERT_TRUE(host.waitForSamples(5, std::chrono::seconds(20)));
    // Several more ticks pass; each finds the pool at its threshold and drops its frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The stream is still running, so this keeps the two counts below from being read in the
    // middle of a tick.
    access->drainTimerQueue();
    EXPECT_EQ(host.sampleCount(), 5u);
    EXPECT_EQ(access->bufferPool()->buffersInUse(), 5u);

    host.clearSamples();  // the host lets go: buffers return to the pool
    // Holding goes on after the clear, so at most five new samples can be out. Eight is reached by
    // the five from before plus three more, which need returned buffers.
    ASSERT_TRUE(host.waitForSamples(8, std::chrono::seconds(20)));
    // Still no more than five allocated: the later frames reuse buffers rather than adding to the
    // pool.
    EXPECT_LE(access->bufferPool()->buffersAllocated(), 5u);
    ASSERT_TRUE(host.stopStream());
    access->drainTimerQueue();
    host.clearSamples();
}

TEST(HostTimeConversion, TruncatesTowardZeroAndRefusesWhatHasNoUnsignedValue) {
    struct Case {
        double seconds;
        // Empty when the conversion must refuse the value.
        std::optional<uint64_t> ns;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Truncation comes before the range check in effect: -0.5 ns becomes 0 and is accepted, while
    // -1 ns is refused. At the top, 2^64 ns is one past the largest uint64_t and is refused,
    // whereas 2^32 seconds, about 4.29e18 ns, fits. NaN and both infinities have no integer value.
    const Case cases[] = {
        {0.0, 0},
        {1.5, 1500000000},
        {12345.678901234, 12345678901234},
        {1e-10, 0},             // 0.1 ns
        {-5e-10, 0},            // -0.5 ns lies in (-1, 0): 0
        {-1e-9, std::nullopt},  // exactly -1 ns
        {-3.0, std::nullopt},
        {18446744073.709551616, std::nullopt},  // 2^64 ns
        {4294967296.0, 4294967296000000000ull},
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing optionals checks acceptance and value at once: an expected 0 does not match a
        // refusal.
        EXPECT_EQ(hostTimeNanoseconds(c.seconds), c.ns) << c.seconds;
    }
}

}  // namespace
}  // namespace orvane
