// Frame pacing: streams into the in-process host and measures the intervals between delivered
// frames, how far frame k lands from start + k/30 s, dropped ticks and the CPU the process uses
// per second of streaming.
//
//   build/bench/bench_frame_clock [--benchmark_filter=...]   (ORVANE_PACING_SECONDS=10 by default)

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "platform/video/MediaTime.h"
#include "support/TestEnvironment.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
    return values[index];
}

void BM_FramePacing(benchmark::State& state) {
    const char* env = getenv("ORVANE_PACING_SECONDS");
    const double seconds = env ? std::max(1.0, atof(env)) : 10.0;

    // Read no caption files of this machine.
    const orvane::testing::ScopedEnvironment environment;

    for (auto _ : state) {
        orvane::service::InProcessHost host;
        auto providerSource =
            std::make_shared<orvane::OrvaneCameraExtensionProviderSource>(nullptr);
        host.startService(providerSource->provider);

        const double cpuBefore = cpuSeconds();
        const uint64_t startNs = orvane::video::HostClock::nowNs();
        host.startStream();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        host.stopStream();
        const uint64_t endNs = orvane::video::HostClock::nowNs();
        const double cpu = cpuSeconds() - cpuBefore;

        const auto samples = host.samples();
        std::vector<double> intervalErrorsMs;
        std::vector<double> intervalsMs;
        // Frame k should land at t0 + k/30 s. t0 is taken as the median of the offsets, so a slow
        // first frame (fresh buffers fault their pages in) does not shift the whole grid.
        std::vector<double> offsets;
        for (size_t k = 0; k < samples.size(); ++k) {
            offsets.push_back(double(samples[k].hostTimeNs) - double(k) * 1e9 / 30.0);
        }
        const double base = percentile(offsets, 0.5);
        double maxDriftMs = 0;
        double lateFramesOver1ms = 0;
        for (size_t k = 0; k < samples.size(); ++k) {
            if (k > 0) {
                const double interval =
                    double(samples[k].hostTimeNs - samples[k - 1].hostTimeNs) / 1e6;
                intervalsMs.push_back(interval);
                intervalErrorsMs.push_back(std::abs(interval - 1000.0 / 30.0));
            }
            // The first frame also pays for first-use set-up (fonts, buffers); it is reported
            // on its own.
            const double driftMs = std::abs(offsets[k] - base) / 1e6;
            if (k > 0) {
                maxDriftMs = std::max(maxDriftMs, driftMs);
                lateFramesOver1ms += driftMs > 1.0 ? 1 : 0;
            }
        }
        const double elapsed = double(endNs - startNs) / 1e9;
        const double expectedTicks = std::floor(elapsed * 30.0) + 1;

        state.counters["frames"] = double(samples.size());
        state.counters["dropped_ticks"] = std::max(0.0, expectedTicks - double(samples.size()));
        state.counters["interval_median_ms"] = percentile(intervalsMs, 0.5);
        state.counters["interval_p99_ms"] = percentile(intervalsMs, 0.99);
        state.counters["interval_max_ms"] =
            intervalsMs.empty() ? 0 : *std::max_element(intervalsMs.begin(), intervalsMs.end());
        state.counters["abs_error_p99_ms"] = percentile(intervalErrorsMs, 0.99);
        state.counters["max_drift_ms"] = maxDriftMs;
        state.counters["frames_off_grid_1ms"] = lateFramesOver1ms;
        state.counters["first_frame_drift_ms"] =
            offsets.empty() ? 0 : (offsets.front() - base) / 1e6;
        state.counters["last_frame_drift_ms"] = offsets.empty() ? 0 : (offsets.back() - base) / 1e6;
        state.counters["cpu_ms_per_s"] = cpu * 1000.0 / elapsed;
    }
}
BENCHMARK(BM_FramePacing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
