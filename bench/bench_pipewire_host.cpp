// The PipeWire host's frame path and its idle cost, against a real PipeWire session.
//
//   cd build && ../scripts/with-pipewire bench/bench_pipewire_host
//
// BM_SendFrameToConsumer: one sendSampleBuffer() of a 1280x720 NV12 picture with a GStreamer
//   consumer linked, paced at 30 frames a second as the frame clock does: dequeue a PipeWire
//   buffer, copy the picture, fill the header, queue, trigger a cycle. Reports the median and the
//   maximum per frame, and how many frames found no free buffer.
// BM_IdleCameraCpu: orvane-camera published with no consumer for 10 s; reports its CPU use.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "OrvaneCameraExtension/service/PipeWireHost.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/SampleBuffer.h"
#include "support/ChildProcess.h"
#include "support/Skip.h"

namespace {

using namespace std::chrono_literals;
using namespace orvane;

// The send benchmark builds a provider, a device and a stream in this process, publishes them
// through the host and starts a child consumer. It then waits for the stream source's started flag
// before sending one prepared sample again and again. Its frame counters are differences between
// the host's running totals, read after the warm-up and after the loop. The idle benchmark shares
// none of this: it runs the camera binary as a child process and reads its processor time from
// /proc. Both hand their own measured times to the library, so set-up and pacing sleeps stay out
// of the send figure.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

using orvane::testing::ChildProcess;

// A stream source that only records whether a consumer started it; the benchmark sends frames.
class BenchStreamSource final : public service::ExtensionStreamSource {
  public:
    BenchStreamSource() {
        // The description is kept as a member because the benchmark also builds its sample from
        // it, so the picture sent matches the format offered to the consumer.
        description =
            video::VideoFormatDescription::create(video::kPixelFormatNV12, kWidth, kHeight);
        format = std::make_shared<const service::ExtensionStreamFormat>(
            description, video::MediaTime::make(1, 30), video::MediaTime::make(1, 30),
            std::nullopt);
    }
    std::vector<service::ExtensionStreamFormatRef> formats() const override { return {format}; }
    service::PropertySet availableProperties() const override { return {}; }
    service::StreamProperties streamProperties(const service::PropertySet&) const override {
        return service::StreamProperties{service::PropertyDictionary{}};
    }
    bool setStreamProperties(const service::StreamProperties&) override { return true; }
    bool authorizedToStartStream(const service::ExtensionClient&) override { return true; }
    bool startStream() override {
        started = true;
        return true;
    }
    bool stopStream() override {
        started = false;
        return true;
    }

    // Set by the start and stop callbacks and polled by the benchmark's wait loop; atomic, so the
    // callbacks may run on another thread.
    std::atomic<bool> started{false};
    video::VideoFormatDescriptionRef description;
    service::ExtensionStreamFormatRef format;
};

// Accepts every client and every property change and publishes no properties.
class BenchProviderSource final : public service::ExtensionProviderSource {
  public:
    bool connect(const service::ExtensionClient&) override { return true; }
    void disconnect(const service::ExtensionClient&) override {}
    service::PropertySet availableProperties() const override { return {}; }
    service::ProviderProperties providerProperties(const service::PropertySet&) const override {
        return service::ProviderProperties{service::PropertyDictionary{}};
    }
    bool setProviderProperties(const service::ProviderProperties&) override { return true; }
};

void BM_SendFrameToConsumer(benchmark::State& state) {
    if (auto problem = testing::sessionProblem({"gst-launch-1.0"}); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    // Both sources are passed on as raw pointers. Declared first, they are destroyed last, after
    // the local references to the provider and the stream.
    BenchProviderSource providerSource;
    BenchStreamSource streamSource;
    auto provider = service::ExtensionProvider::create(&providerSource, nullptr);
    auto device = service::ExtensionDevice::create(
        "Bench Camera", *util::Uuid::fromString("0B0B0B0B-0000-4000-8000-000000000001"),
        std::nullopt, nullptr);
    auto stream = service::ExtensionStream::create(
        "Bench Stream", *util::Uuid::fromString("0B0B0B0B-0000-4000-8000-000000000002"),
        service::StreamDirection::Source, service::StreamClockType::HostTime, &streamSource);
    (void)device->addStream(stream);
    (void)provider->addDevice(device);

    auto connected = service::PipeWireHost::connect();
    if (!connected) {
        state.SkipWithError(connected.error().localizedDescription.c_str());
        return;
    }
    // Points at the value held inside connected, hence the double dereference below; it must not
    // be used after connected goes out of scope.
    auto* host = &*connected;
    (*host)->startService(provider);
    // The consumer asks for this node by name, so that another camera in the session is not picked
    // instead.
    const std::string nodeName = service::PipeWireHost::nodeNameForDevice(*device, 0);
    ChildProcess consumer({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + nodeName, "!",
                           "video/x-raw", "!", "fakesink"});
    // The child needs time to start and link, so the flag is polled every 20 ms for up to 15 s.
    // The loop ends on either condition, which is why the flag is tested again afterwards.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!streamSource.started && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (!streamSource.started) {
        state.SkipWithError("the GStreamer consumer never started the stream");
        return;
    }

    auto picture = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormatNV12);
    // Fills the luma plane alone, row padding included: bytes per row times 720 rows. The chroma
    // plane keeps what create() left there.
    std::fill_n(picture->baseAddressOfPlane(0), picture->bytesPerRowOfPlane(0) * kHeight, 0x80);
    // One timing serves every send, since the sample is reused; the current host time goes
    // separately with each call.
    const video::SampleTimingInfo timing{video::MediaTime::invalid(), video::HostClock::now(),
                                         video::MediaTime::invalid()};
    auto sample = video::SampleBuffer::createForImageBuffer(picture, video::SampleData::Ready,
                                                            streamSource.description, timing);

    // A second of frames first: buffers get allocated and their pages touched.
    for (int i = 0; i < 30; ++i) {
        stream->sendSampleBuffer(sample, service::StreamDiscontinuityFlags::None,
                                 video::HostClock::nowNs());
        std::this_thread::sleep_for(33ms);
    }
    // Totals so far, warm-up included; subtracting them leaves the counts of the timed frames.
    const uint64_t droppedBefore = (*host)->framesDropped();
    const uint64_t sentBefore = (*host)->framesSent();

    std::vector<double> costsUs;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        stream->sendSampleBuffer(sample, service::StreamDiscontinuityFlags::None,
                                 video::HostClock::nowNs());
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        costsUs.push_back(seconds * 1e6);
        // The deadline advances by a fixed step instead of restarting after each send, so delays
        // do not add up. A send of 400 us leaves about 32.9 ms to sleep; after an overrun the
        // deadline has passed and the next frame follows at once.
        next += 33333us;
        std::this_thread::sleep_until(next);
    }
    std::sort(costsUs.begin(), costsUs.end());
    // With 600 sorted values this is index 300, the upper of the two middle ones.
    state.counters["median_us"] = costsUs[costsUs.size() / 2];
    state.counters["max_us"] = costsUs.back();
    state.counters["sent"] = double((*host)->framesSent() - sentBefore);
    state.counters["no_free_buffer"] = double((*host)->framesDropped() - droppedBefore);
    stream->setSampleSink(nullptr);
}
// The count is fixed because the library would otherwise choose it from the short manual times: at
// 50 us a send, filling half a second takes 10,000 frames, over five minutes at this pace. 600
// frames take about 20 s.
BENCHMARK(BM_SendFrameToConsumer)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself contain spaces or parentheses, so the last ')' marks its end.
    // From "12 (a b) S 1" the text parsed starts at "S". An unreadable file has no ')' and gives
    // -1.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0;
    unsigned long stime = 0;
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoul(field);
        } else if (index == 15) {
            stime = std::stoul(field);
            break;
        }
    }
    // The kernel counts in clock ticks: at 100 a second, 250 ticks are 2.5 s, and use below 10 ms
    // does not show.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void BM_IdleCameraCpu(benchmark::State& state) {
    if (auto problem = testing::sessionProblem(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        ChildProcess camera({ORVANE_CAMERA_BINARY});
        std::this_thread::sleep_for(2s);  // start-up work is not idle
        const double before = cpuSeconds(camera.pid());
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double used = cpuSeconds(camera.pid()) - before;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall);
        // Relative to one core: 0.05 s used in 10 s is 0.5 percent, and several busy threads could
        // exceed 100. The wall time is measured because a sleep may overrun.
        state.counters["cpu_percent"] = 100.0 * used / wall;
        state.counters["cpu_ms"] = used * 1000.0;
    }
}
BENCHMARK(BM_IdleCameraCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
