// The stream lends its samples to whichever host sink is attached: once a host has detached its
// sink, no sample is still on its way into it, so the host may tear down what the sink feeds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane::service {
namespace {

using namespace std::chrono_literals;

// Holds each delivery until released, like a node busy with a frame.
class HoldingSink final : public StreamSampleSink {
  public:
    void streamDidSendSample(const ExtensionStream&, const video::SampleBufferRef&,
                             StreamDiscontinuityFlags, uint64_t) override {
        ++entered;
        releaseFuture.wait();
        ++finished;
    }
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
    std::promise<void> release;
    std::shared_future<void> releaseFuture = release.get_future().share();
};

video::SampleBufferRef makeSample() {
    auto description = video::VideoFormatDescription::create(video::kPixelFormat32BGRA, 16, 16);
    return video::SampleBuffer::createForImageBuffer(
        video::PixelBuffer::create(16, 16, video::kPixelFormat32BGRA), video::SampleData::Ready,
        description, {});
}

TEST(ExtensionStream, DetachingWaitsForTheSampleInFlightAndDropsTheRest) {
    auto stream = ExtensionStream::create(
        "Stream", *util::Uuid::fromString("12345678-9ABC-4DEF-8123-456789ABCDEF"),
        StreamDirection::Source, StreamClockType::HostTime, nullptr);
    HoldingSink sink;
    stream->setSampleSink(&sink);
    const auto sample = makeSample();
    ASSERT_TRUE(sample);

    std::thread sender([&] { stream->sendSampleBuffer(sample, {}, 1); });
    while (sink.entered == 0) {
        std::this_thread::yield();
    }
    auto detached = std::async(std::launch::async, [&] { stream->setSampleSink(nullptr); });
    EXPECT_EQ(detached.wait_for(200ms), std::future_status::timeout)
        << "detached while a sample was still being delivered";
    sink.release.set_value();
    detached.wait();
    sender.join();
    EXPECT_EQ(sink.finished, 1);

    stream->sendSampleBuffer(sample, {}, 2);
    EXPECT_EQ(sink.entered, 1) << "a detached sink still received a sample";
}

}  // namespace
}  // namespace orvane::service
