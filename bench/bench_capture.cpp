// What capture costs per camera frame: converting a 1280x720 picture to BGRA in each layout a
// camera sends, and the time from a frame's arrival in the capture layer to its landing in the
// latest-frame store (in process, and from a live fake camera on PipeWire when one can run).
//
//   build/bench/bench_capture
//   scripts/with-pipewire build/bench/bench_capture      (adds the live-camera figure)

#include <benchmark/benchmark.h>
#include <signal.h>
#include "support/JpegEncoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/FrameConverter.h"
#include "platform/video/MediaTime.h"
#include "support/FakeCamera.h"
#include "support/Skip.h"

namespace orvane::capture {
namespace {

// Builds synthetic 1280x720 pictures and times them through the capture layer in three ways. The
// conversion benchmark calls FrameConverter directly. The other two attach a StoringDelegate to a
// video output, one feeding it pictures by hand and one running a whole session on a fake camera.
// The delegate runs on a serial queue and shares its latency list and frame count with the
// benchmark thread under one mutex; the benchmark waits on that count, then turns the list into
// median and p99 counters.
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

// A picture with detail (a diagonal ramp in every channel), so JPEG has something to code.
uint8_t ramp(uint32_t x, uint32_t y, uint32_t k) {
    // Each channel gets its own slope: at x=100, y=50, k=0 gives (100+150)/6 = 41 and k=2 gives
    // (300+50)/6 = 58. Larger results wrap at 256. k must stay at 3 or below, as 3 - k is
    // unsigned.
    return uint8_t((x * (k + 1) + y * (3 - k)) / 6);
}

// The frame's plane pointers refer to bytes owned by the vectors beside it, so a Picture must
// outlive each use of its frame. Moving one keeps the pointers good, because the heap blocks move
// along; a copy's frame would still point into the original.
struct Picture {
    RawFrame frame;
    std::vector<std::vector<uint8_t>> planes;
};

std::vector<uint8_t> encodeJpeg() {
    // Quality 85: what webcams typically send.
    return testing::encodeJpeg(kWidth, kHeight, 85, [](uint32_t x, uint32_t y) {
        return testing::Rgb8{ramp(x, y, 0), ramp(x, y, 1), ramp(x, y, 2)};
    });
}

Picture makePicture(RawPixelFormat format) {
    Picture p;
    p.frame.format = format;
    p.frame.width = kWidth;
    p.frame.height = kHeight;
    auto add = [&](size_t stride, size_t rows) {
        p.planes.emplace_back(stride * rows);
        auto& bytes = p.planes.back();
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The row number is added because 7 times a stride of 1280, 2560 or 5120 is a multiple
            // of 256, which alone would make all rows equal. With it, byte 1280 becomes 8961 mod
            // 256 = 1 where byte 0 is 0.
            bytes[i] = uint8_t(i * 7 + i / stride);
        }
        p.frame.planes[p.frame.planeCount++] = {bytes.data(), bytes.size(), stride};
    };
    p.planes.reserve(3);
    switch (format) {
        case RawPixelFormat::YUY2:
            add(kWidth * 2, kHeight);
            break;
        case RawPixelFormat::NV12:
            add(kWidth, kHeight);
            // Chroma has half the rows but the full stride, since U and V bytes alternate: 640
            // pairs make 1280 bytes.
            add(kWidth, kHeight / 2);
            break;
        case RawPixelFormat::I420:
            add(kWidth, kHeight);
            add(kWidth / 2, kHeight / 2);
            add(kWidth / 2, kHeight / 2);
            break;
        case RawPixelFormat::MJPG:
            p.planes.push_back(encodeJpeg());
            // The compressed size is known only after encoding and there are no rows, so this case
            // bypasses add and gives a stride of 0.
            p.frame.planes[0] = {p.planes[0].data(), p.planes[0].size(), 0};
            p.frame.planeCount = 1;
            break;
        default:
            add(kWidth * 4, kHeight);
            break;
    }
    return p;
}

void BM_ConvertToBgra(benchmark::State& state) {
    const auto format = RawPixelFormat(state.range(0));
    auto picture = makePicture(format);
    // One converter serves all iterations, so its construction stays out of the timing.
    FrameConverter converter;
    for (auto _ : state) {
        auto buffer = converter.convert(picture.frame);
        if (!buffer) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(buffer->baseAddress());
    }
    state.SetLabel(format == RawPixelFormat::YUY2   ? "YUY2"
                   : format == RawPixelFormat::NV12 ? "NV12"
                   : format == RawPixelFormat::I420 ? "I420"
                   : format == RawPixelFormat::MJPG ? "MJPG"
                                                    : "BGRx");
}
BENCHMARK(BM_ConvertToBgra)
    ->Arg(int(RawPixelFormat::YUY2))
    ->Arg(int(RawPixelFormat::NV12))
    ->Arg(int(RawPixelFormat::I420))
    ->Arg(int(RawPixelFormat::MJPG))
    ->Arg(int(RawPixelFormat::BGRx))
    ->Unit(benchmark::kMillisecond);

// Stores each frame the way the device source does, and records how long after its arrival.
class StoringDelegate : public CaptureVideoDataOutputSampleBufferDelegate {
  public:
    void captureOutput(CaptureOutput&, const video::SampleBufferRef& sample,
                       CaptureConnection&) override {
        // The clock is read before taking the lock, so waiting for the mutex does not count as
        // latency. The subtraction below needs the sample's timestamp to be on this same clock.
        const double now = video::currentMediaTime();
        std::lock_guard guard(mutex);
        latest = sample->imageBuffer();
        latenciesUs.push_back((now - sample->timing().presentationTimeStamp.seconds()) * 1e6);
        ++stored;
        changed.notify_all();
    }

    // Guards the three data members below. The count only grows, so a waiter can compare it with
    // an earlier value.
    std::mutex mutex;
    std::condition_variable changed;
    video::PixelBufferRef latest;
    std::vector<double> latenciesUs;
    size_t stored = 0;
};

// Takes the list by value because sorting would destroy the arrival order that the caller may
// still need.
void reportLatency(benchmark::State& state, std::vector<double> latenciesUs) {
    if (latenciesUs.empty()) {
        return;
    }
    std::sort(latenciesUs.begin(), latenciesUs.end());
    state.counters["median_us"] = latenciesUs[latenciesUs.size() / 2];
    // With 150 samples the index is 148, the second largest; with 100 or fewer it is the last, so
    // p99 is then the maximum.
    state.counters["p99_us"] =
        latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
    state.counters["frames"] = double(latenciesUs.size());
}

// The same without the first frames, which wait while the session is still starting.
void reportSteadyLatency(benchmark::State& state, std::vector<double> latenciesUs) {
    constexpr size_t kStartFrames = 10;
    if (latenciesUs.size() <= kStartFrames) {
        return;
    }
    // Must come before the sort, while the front still holds the earliest arrivals. Of 150 frames
    // 140 remain.
    latenciesUs.erase(latenciesUs.begin(), latenciesUs.begin() + kStartFrames);
    std::sort(latenciesUs.begin(), latenciesUs.end());
    state.counters["steady_median_us"] = latenciesUs[latenciesUs.size() / 2];
    state.counters["steady_p99_us"] =
        latenciesUs[std::min(latenciesUs.size() - 1, latenciesUs.size() * 99 / 100)];
}

// Arrival (the copy out of the camera's buffer) to the store: staging copy, queue hop,
// conversion, store. One frame at a time, as a camera paces them.
void BM_ArrivalToStoreInProcess(benchmark::State& state) {
    const auto format = RawPixelFormat(state.range(0));
    auto picture = makePicture(format);
    // Declared before the output, which is given its address, so that the queue is destroyed after
    // it.
    dispatch::SerialQueue queue("bench.capture");
    auto delegate = std::make_shared<StoringDelegate>();
    auto output = CaptureVideoDataOutput::create();
    output->setSampleBufferDelegate(delegate, &queue);
    output->setRunning(true);
    for (auto _ : state) {
        size_t before;
        {
            std::lock_guard guard(delegate->mutex);
            // Read before delivering: if the frame landed first, the count would already include
            // it and the wait below would never end.
            before = delegate->stored;
        }
        output->deliverFrame(picture.frame, video::HostClock::nowNs());
        std::unique_lock lock(delegate->mutex);
        delegate->changed.wait(lock, [&] { return delegate->stored > before; });
    }
    output->setRunning(false);
    // An empty block on a serial queue returns only once the work queued earlier has run, so the
    // latencies can then be read without the lock.
    queue.sync([] {});
    reportLatency(state, delegate->latenciesUs);
    state.SetLabel(format == RawPixelFormat::YUY2   ? "YUY2"
                   : format == RawPixelFormat::NV12 ? "NV12"
                                                    : "MJPG");
}
BENCHMARK(BM_ArrivalToStoreInProcess)
    ->Arg(int(RawPixelFormat::YUY2))
    ->Arg(int(RawPixelFormat::NV12))
    ->Arg(int(RawPixelFormat::MJPG))
    ->Unit(benchmark::kMillisecond);

// A live fake camera (GStreamer's test source on the session's PipeWire): from the moment our
// process callback receives a frame to its landing in the store, over about 150 frames.
void BM_ArrivalToStoreLiveCamera(benchmark::State& state) {
    const bool mjpg = state.range(0) != 0;
    if (auto problem = testing::sessionProblem({"gst-launch-1.0"}); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    if (auto connection = captureConnection(); !connection) {
        state.SkipWithError(connection.error().localizedDescription.c_str());
        return;
    }
    auto fakeCamera = testing::startFakeCamera(
        "BenchCam", mjpg ? testing::FakeFormat::MJPG : testing::FakeFormat::YUY2, "benchcam",
        {.pattern = "ball", .jpegQuality = 85});
    if (!fakeCamera->started()) {
        state.SkipWithError("cannot start gst-launch-1.0");
        return;
    }

    CaptureDeviceRef camera;
    // Up to 80 rounds with 100 ms pauses give the camera about 8 seconds to show up, plus the time
    // discovery takes.
    for (int i = 0; i < 80 && !camera; ++i) {
        auto discovery = CaptureDeviceDiscoverySession::discoverySession(
            {CaptureDeviceType::External}, MediaType::Video, CaptureDevicePosition::Unspecified);
        for (const auto& d : discovery->devices()) {
            if (d->localizedName() == "BenchCam") {
                camera = d;
            }
        }
        if (!camera) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::shared_ptr<CaptureDeviceInput> input;
    if (camera) {
        if (auto created = CaptureDeviceInput::create(camera)) {
            input = std::move(*created);
        }
    }
    if (!input) {
        state.SkipWithError("the fake camera did not appear");
        return;
    }
    dispatch::SerialQueue queue("bench.capture");
    auto delegate = std::make_shared<StoringDelegate>();
    std::shared_ptr<CaptureSession> session;
    // The session is set up, and later released, on the queue that delivers the callbacks, so
    // neither overlaps with a callback.
    queue.sync([&] {
        session = CaptureSession::create();
        session->beginConfiguration();
        session->setCaptureSize(CaptureSize::Prefer1280x720);
        session->addInput(input);
        auto output = CaptureVideoDataOutput::create();
        output->setSampleBufferDelegate(delegate, &queue);
        session->addOutput(output);
        session->commitConfiguration();
        session->startRunning();
    });
    for (auto _ : state) {
        std::unique_lock lock(delegate->mutex);
        // Frames stored before the loop count too. After 10 seconds the wait gives up and the
        // reports use whatever arrived. The benchmark's own time is that of gathering the frames;
        // latency appears only in the counters.
        delegate->changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return delegate->stored >= 150; });
    }
    queue.sync([&] { session.reset(); });
    fakeCamera->stop();
    std::vector<double> latencies;
    {
        std::lock_guard guard(delegate->mutex);
        latencies = delegate->latenciesUs;
    }
    reportLatency(state, latencies);
    reportSteadyLatency(state, latencies);
    state.SetLabel(mjpg ? "MJPG" : "YUY2");
}
// One iteration, because the count is not reset: a second would find 150 frames stored and return
// at once.
BENCHMARK(BM_ArrivalToStoreLiveCamera)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::capture

BENCHMARK_MAIN();
