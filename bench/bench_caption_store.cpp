// The caption feed's costs: snapshot() runs once per frame on the timer queue, reload() once per
// change notification on the main thread (read, parse, decode a PNG the size the overlay is
// shown at, swap).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "OrvaneCameraExtension/captions/CaptionPublisher.h"
#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/image/PngDecoder.h"
#include "support/TestEnvironment.h"

namespace {

using namespace orvane;

// A private shared folder with a caption and an overlay image; no session bus.
class SharedFolder {
  public:
    SharedFolder() {
        auto publisher = captions::CaptionPublisher::open();
        captions::CameraOverlayPayload payload;
        payload.active = true;
        payload.text = std::string(120, 'x') + " \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x91\x8B";
        payload.utteranceId = "C0FFEE00-0000-4000-8000-000000000001";
        (void)publisher->writeCaption(payload);
        writeOverlayPng(_environment.sharedFolder() / captions::kOverlayImageFileName);
    }

  private:
    // An uncompressed 794 x 200 RGBA PNG: the width the overlay is drawn at, stored blocks only,
    // so decoding cost is inflate-copy + filtering + premultiplication.
    static void writeOverlayPng(const std::filesystem::path& path);
    testing::ScopedEnvironment _environment;
};

uint32_t crc(const std::string& data) {
    uint32_t c = ~0u;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return ~c;
}

void putU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(char(v >> shift));
    }
}

void SharedFolder::writeOverlayPng(const std::filesystem::path& path) {
    const uint32_t width = 794, height = 200;
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            raw += {char(x), char(y), char(x ^ y), char(x + y)};
        }
    }
    std::string z = "\x78\x01";
    for (size_t at = 0; at < raw.size();) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z += {char(n), char(n >> 8), char(~n), char(~n >> 8)};
        z += raw.substr(at, n);
        at += n;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putU32(z, (b << 16) | a);
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        putU32(png, uint32_t(data.size()));
        const std::string body = std::string(type, 4) + data;
        png += body;
        putU32(png, crc(body));
    };
    std::string header;
    putU32(header, width);
    putU32(header, height);
    header += {8, 6, 0, 0, 0};
    chunk("IHDR", header);
    chunk("IDAT", z);
    chunk("IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

void BM_Snapshot(benchmark::State& state) {
    SharedFolder folder;
    auto store = CaptionStore::create();
    for (auto _ : state) {
        CaptionSnapshot snapshot = store->snapshot();
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_Snapshot);

// snapshot() while the main thread reloads without pause: the frame path's worst case.
void BM_SnapshotDuringReloads(benchmark::State& state) {
    SharedFolder folder;
    auto store = CaptionStore::create();
    std::atomic<bool> done{false};
    std::thread reloader([&] {
        while (!done.load()) {
            store->reload();
        }
    });
    for (auto _ : state) {
        CaptionSnapshot snapshot = store->snapshot();
        benchmark::DoNotOptimize(snapshot);
    }
    done = true;
    reloader.join();
}
BENCHMARK(BM_SnapshotDuringReloads);

void BM_Reload(benchmark::State& state) {
    SharedFolder folder;
    auto store = CaptionStore::create();
    for (auto _ : state) {
        store->reload();
    }
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
