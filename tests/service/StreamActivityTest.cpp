// Consumer activity to start/stop: one start for the first consumer, one stop once the last has
// been gone for the whole stop delay, nothing for a consumer that flaps while opening.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneCameraExtension/service/StreamActivity.h"
#include "support/Poll.h"
#include "support/TestName.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;

class CountingStreamSource final : public ExtensionStreamSource {
  public:
    std::vector<ExtensionStreamFormatRef> formats() const override { return {}; }
    PropertySet availableProperties() const override { return {}; }
    StreamProperties streamProperties(const PropertySet&) const override {
        return StreamProperties{PropertyDictionary{}};
    }
    bool setStreamProperties(const StreamProperties&) override { return true; }
    bool authorizedToStartStream(const ExtensionClient&) override { return true; }
    bool startStream() override {
        ++starts;
        return true;
    }
    bool stopStream() override {
        ++stops;
        return true;
    }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

// Runs `events` ('S' PipeWire consumers streaming, 'G' gone; 'R' loopback readers arrived, 'L'
// left) on the client queue back to back, then waits long enough for any stop the delay would
// bring.
struct Case {
    const char* events;
    int starts;
    int stops;
};

class StreamActivityTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamActivityTest, CountsStartsAndDelayedStops) {
    const auto& c = GetParam();
    dispatch::SerialQueue queue("test.client");
    CountingStreamSource source;
    auto activity = StreamActivity::create(queue, &source, 100ms);
    queue.sync([&] {
        for (const char* e = c.events; *e; ++e) {
            using Audience = StreamActivity::Audience;
            switch (*e) {
                case 'S':
                    activity->consumersStreaming(Audience::PipeWireConsumers);
                    break;
                case 'G':
                    activity->consumersGone(Audience::PipeWireConsumers);
                    break;
                case 'R':
                    activity->consumersStreaming(Audience::LoopbackReaders);
                    break;
                case 'L':
                    activity->consumersGone(Audience::LoopbackReaders);
                    break;
                default:
                    FAIL() << "unknown event " << *e;
            }
        }
    });
    // Well past the delay, and until a stop that is due has come (a busy machine fires it late),
    // then a round through the queue so a fired stop has run.
    std::this_thread::sleep_for(400ms);
    testing::waitUntil([&] { return source.stops >= c.stops; }, 20s);
    queue.sync([] {});
    EXPECT_EQ(source.starts, c.starts) << c.events;
    EXPECT_EQ(source.stops, c.stops) << c.events;
}

INSTANTIATE_TEST_SUITE_P(Sequences, StreamActivityTest,
                         ::testing::Values(Case{"S", 1, 0},      // a consumer streams
                                           Case{"SG", 1, 1},     // and leaves
                                           Case{"SGSGS", 1, 0},  // pw-v4l2 flapping while opening
                                           Case{"SGSG", 1, 1},   // flapping, then gone
                                           Case{"SS", 1, 0},     // a second consumer: no event
                                           Case{"G", 0, 0},      // gone without a start
                                           Case{"SGG", 1, 1},    // gone reported twice
                                           // Both audiences share one start and one stop.
                                           Case{"R", 1, 0},      // a V4L2 reader
                                           Case{"RL", 1, 1},     // and it leaves
                                           Case{"SRG", 1, 0},    // PipeWire leaves, reader stays
                                           Case{"RSL", 1, 0},    // reader leaves, PipeWire stays
                                           Case{"SRGL", 1, 1},   // both leave
                                           Case{"RSLG", 1, 1},   // both leave, other order
                                           Case{"SGR", 1, 0},    // a reader within the delay
                                           Case{"SL", 1, 0},     // a reader never seen leaves
                                           Case{"RLRL", 1, 1}),  // a reader reopening at once
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string("events_") + param.param.events;
                         });

TEST(StreamActivity, AConsumerAfterTheDelayStartsAgain) {
    dispatch::SerialQueue queue("test.client");
    CountingStreamSource source;
    auto activity = StreamActivity::create(queue, &source, 50ms);
    queue.sync([&] {
        activity->consumersStreaming();
        activity->consumersGone();
    });
    ASSERT_TRUE(testing::waitUntil([&] { return source.stops == 1; }, 20s));
    queue.sync([&] { activity->consumersStreaming(); });
    EXPECT_EQ(source.starts, 2);
    EXPECT_EQ(source.stops, 1);
}

TEST(StreamActivity, APendingStopDoesNotOutliveTheActivity) {
    dispatch::SerialQueue queue("test.client");
    CountingStreamSource source;
    {
        auto activity = StreamActivity::create(queue, &source, 50ms);
        queue.sync([&] {
            activity->consumersStreaming();
            activity->consumersGone();
        });
        queue.sync([&] { activity.reset(); });
    }
    std::this_thread::sleep_for(200ms);
    queue.sync([] {});
    EXPECT_EQ(source.stops, 0);
}

}  // namespace
}  // namespace orvane::service
