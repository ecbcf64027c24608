// The video data output: frames reach the delegate on its queue, late frames are dropped rather
// than queued, and nothing reaches the delegate once the session stopped.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/capture/CaptureVideoDataOutput.h"
#include "support/JpegEncoder.h"

namespace orvane::capture {
namespace {

// Plays the camera's part against a CaptureVideoDataOutput: the test thread calls deliverFrame,
// and the recording delegate notes what comes back on the fixture's serial queue. The result
// depends on what that queue is doing, so tests that need a backlog hold it with blockQueue,
// deliver, fulfil the promise and only then drain. drain waits behind the work queued before it,
// which is why the assertions after it see a settled record. Calling it before the promise is
// fulfilled would wait forever.
class RecordingDelegate : public CaptureVideoDataOutputSampleBufferDelegate {
  public:
    explicit RecordingDelegate(dispatch::SerialQueue& queue) : _queue(queue) {}
    void captureOutput(CaptureOutput&, const video::SampleBufferRef& sample,
                       CaptureConnection&) override {
        std::lock_guard guard(mutex);
        // Sticky: one callback off the queue turns the flag false for good, so a single check at
        // the end covers the calls before it.
        onQueue = onQueue && _queue.isCurrent();
        samples.push_back(sample);
    }
    // Takes the same lock as the callback, because the count is read on the test thread while the
    // queue may be appending.
    size_t count() {
        std::lock_guard guard(mutex);
        return samples.size();
    }

    std::mutex mutex;
    bool onQueue = true;
    std::vector<video::SampleBufferRef> samples;

  private:
    dispatch::SerialQueue& _queue;
};

// A 16x8 picture at two bytes a pixel, 256 bytes in all. With every byte 0x80, luma and chroma are
// both 128, a mid grey.
struct Picture {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 8 * 2, 0x80);
    RawFrame frame() {
        RawFrame f;
        f.format = RawPixelFormat::YUY2;
        f.width = 16;
        f.height = 8;
        // The plane points into bytes rather than copying it, so the Picture has to outlive the
        // use of the frame. The 32 is the row length: 16 pixels of 2 bytes.
        f.planes[0] = {bytes.data(), bytes.size(), 32};
        f.planeCount = 1;
        return f;
    }
};

class VideoDataOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        output->setSampleBufferDelegate(delegate, &queue);
        output->setRunning(true);
    }
    // Keeps the queue busy until the returned promise is fulfilled.
    std::shared_ptr<std::promise<void>> blockQueue() {
        // The queued block gets the future and not this promise. A test that returns early then
        // destroys the promise, which also makes the future ready, so the queue is not left stuck.
        auto release = std::make_shared<std::promise<void>>();
        auto started = std::make_shared<std::promise<void>>();
        // A shared future can be copied into the block; a plain std::future cannot.
        auto future = release->get_future().share();
        queue.async([future, started] {
            started->set_value();
            future.wait();
        });
        // Returns only once the block is running, so whatever is delivered next finds the queue
        // occupied and not merely about to be.
        started->get_future().wait();
        return release;
    }
    void drain() {
        // An empty block on a serial queue runs after everything queued earlier, so its return
        // means those callbacks are done.
        queue.sync([] {});
    }

    // Declared first and so destroyed last: the delegate keeps a reference to the queue and the
    // output was given its address.
    dispatch::SerialQueue queue{"test.capture"};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(queue);
    std::shared_ptr<CaptureVideoDataOutput> output = CaptureVideoDataOutput::create();
    Picture picture;
};

TEST_F(VideoDataOutputTest, DeliversBgraSamplesOnTheDelegateQueue) {
    output->deliverFrame(picture.frame(), 123456789);
    drain();
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_TRUE(delegate->onQueue);
    // Read without the mutex: drain has returned, and no further frame was delivered that could
    // append.
    const auto& sample = delegate->samples[0];
    EXPECT_EQ(sample->imageBuffer()->pixelFormat(), video::kPixelFormat32BGRA);
    EXPECT_EQ(sample->formatDescription()->width(), 16);
    // The number passed to deliverFrame has to come back unchanged as the time's value, counted in
    // the host clock's timescale.
    EXPECT_EQ(sample->timing().presentationTimeStamp,
              video::MediaTime::make(123456789, video::HostClock::kTimescale));
}

TEST_F(VideoDataOutputTest, FramesArrivingWhileTheQueueIsBusyAreDroppedNotQueued) {
    auto release = blockQueue();
    for (int i = 0; i < 5; ++i) {
        // Times 1 to 5 tell the frames apart, so the sample that survives shows which delivery was
        // kept.
        output->deliverFrame(picture.frame(), uint64_t(i + 1));
    }
    release->set_value();
    drain();
    ASSERT_EQ(delegate->count(), 1u);
    EXPECT_EQ(delegate->samples[0]->timing().presentationTimeStamp.value, 1)
        << "the first one waited";
    // Five deliveries less the one that waited leaves four drops.
    EXPECT_EQ(output->framesDropped(), 4u);

    // Once the queue is free again, the next frame gets through.
    output->deliverFrame(picture.frame(), 99);
    drain();
    EXPECT_EQ(delegate->count(), 2u);
}

TEST_F(VideoDataOutputTest, WithoutDiscardingAFewFramesWait) {
    output->setAlwaysDiscardsLateVideoFrames(false);
    auto release = blockQueue();
    // Five deliveries reveal the limit only while kMaxQueuedFrames is at most five; if the
    // constant grows past that, this loop has to grow with it.
    for (int i = 0; i < 5; ++i) {
        output->deliverFrame(picture.frame(), uint64_t(i + 1));
    }
    release->set_value();
    drain();
    EXPECT_EQ(delegate->count(), size_t(CaptureVideoDataOutput::kMaxQueuedFrames));
}

TEST_F(VideoDataOutputTest, NothingReachesTheDelegateAfterTheSessionStopped) {
    auto release = blockQueue();
    // Accepted while the output still runs, so the stop has to be noticed when the queued frame's
    // turn comes, not just when a frame is delivered. The second delivery covers the other case.
    output->deliverFrame(picture.frame(), 1);
    output->setRunning(false);  // the stop runs before the waiting frame
    output->deliverFrame(picture.frame(), 2);
    release->set_value();
    drain();
    EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(VideoDataOutputTest, AGoneDelegateIsNotCalled) {
    std::weak_ptr<RecordingDelegate> weak = delegate;
    // Drops the fixture's own reference. The weak pointer expires only if the output holds no
    // strong one, and the delivery that follows has to cope with the missing delegate.
    delegate.reset();
    output->deliverFrame(picture.frame(), 1);
    drain();
    EXPECT_TRUE(weak.expired());
}

TEST_F(VideoDataOutputTest, OnlyBgraIsOffered) {
    EXPECT_FALSE(output->setVideoSettings({.pixelFormatType = video::kPixelFormatNV12}));
    // A refused setting leaves the previous one in force.
    EXPECT_EQ(output->videoSettings().pixelFormatType, video::kPixelFormat32BGRA);
    EXPECT_TRUE(output->setVideoSettings({.pixelFormatType = video::kPixelFormat32BGRA}));
}

// PipeWire takes its buffer back as soon as deliverFrame returns: whatever the format, the picture
// that reaches the delegate is the one delivered, however the camera's buffer is refilled after.
TEST_F(VideoDataOutputTest, ThePictureIsTakenBeforeTheCameraBufferGoesBack) {
    const std::vector<uint8_t> jpeg =
        orvane::testing::encodeJpeg(16, 8, 95, [](uint32_t, uint32_t) {
            return orvane::testing::Rgb8{250, 250, 250};
        });
    struct Case {
        const char* name;
        RawPixelFormat format;
        std::vector<uint8_t> bytes;  // a light grey picture
        size_t bytesPerRow;
    };
    // The last value is the row length: 16 pixels at 2 bytes make 32, at 4 bytes 64. A compressed
    // picture has no rows, hence 0.
    const Case cases[] = {
        {"YUY2", RawPixelFormat::YUY2, std::vector<uint8_t>(16 * 8 * 2, 0), 32},
        {"BGRx", RawPixelFormat::BGRx, std::vector<uint8_t>(16 * 8 * 4, 240), 64},
        {"MJPG", RawPixelFormat::MJPG, jpeg, 0},
    };
    // Taken by value because the bytes are first painted and later wiped, while the table is
    // const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.format == RawPixelFormat::YUY2) {
            for (size_t i = 0; i < c.bytes.size(); i += 2) {
                c.bytes[i] = 235;      // luma: white
                c.bytes[i + 1] = 128;  // no colour
            }
        }
        // A delegate and output of its own for each format, so the count starts at zero; the queue
        // is shared.
        auto caseDelegate = std::make_shared<RecordingDelegate>(queue);
        auto caseOutput = CaptureVideoDataOutput::create();
        caseOutput->setSampleBufferDelegate(caseDelegate, &queue);
        caseOutput->setRunning(true);
        // Holding the queue puts the refill before the callback. Otherwise the delegate might
        // already have the picture, and a late read of the camera's memory could go unnoticed.
        auto release = blockQueue();
        RawFrame frame;
        frame.format = c.format;
        frame.width = 16;
        frame.height = 8;
        frame.planes[0] = {c.bytes.data(), c.bytes.size(), c.bytesPerRow};
        frame.planeCount = 1;
        caseOutput->deliverFrame(frame, 1);
        std::fill(c.bytes.begin(), c.bytes.end(), 0);  // the camera refills its buffer
        release->set_value();
        drain();
        ASSERT_EQ(caseDelegate->count(), 1u);
        const auto& received = caseDelegate->samples[0]->imageBuffer();
        // Index 69 is a green byte in B, G, R, A order; with rows packed at 64 bytes it is in the
        // second pixel of the second row. Light grey gives well over 200. Wiped YUY2 would not
        // give black but, with the BT.601 video-range matrix, a green of about 136, so the
        // threshold must stay above that.
        EXPECT_GT(received->baseAddressOfPlane(0)[4 * 17 + 1], 200) << "not the delivered picture";
    }
}

}  // namespace
}  // namespace orvane::capture
