// What the V4L2 output adds per frame. The output converts the camera's NV12 picture to YUYV
// straight into one of the driver's buffers, mapped into the camera's memory: here a shared
// mapping of a file in memory stands in for it (the driver's buffer is kernel memory mapped the
// same way; queuing it is one ioctl). Beside it, one plain pass over a 1280x720 frame (a copy of
// the YUYV frame into the same mapping, and of the NV12 picture), the least any output that hands
// a frame on must pay. And the write() path, used where the driver offers no buffers to map:
// the conversion written into a regular file and into a pipe (the driver copies a write into its
// buffer as a pipe does), and into /dev/null (no copy).
//
//   build/bench/bench_loopback_output

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/v4l2/LoopbackDevice.h"
#include "platform/video/FourCharCode.h"

namespace orvane::v4l2 {
namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

// A picture as the renderer leaves it: a ramp in luma and chroma.
std::shared_ptr<video::PixelBuffer> picture() {
    auto buffer = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormatNV12);
    for (size_t plane = 0; plane < buffer->planeCount(); ++plane) {
        uint8_t* rows = buffer->baseAddressOfPlane(plane);
        for (size_t y = 0; y < buffer->heightOfPlane(plane); ++y) {
            for (size_t x = 0; x < buffer->bytesPerRowOfPlane(plane); ++x) {
                rows[y * buffer->bytesPerRowOfPlane(plane) + x] = uint8_t(x + y);
            }
        }
    }
    return buffer;
}

// A frame's worth of the driver's buffer, mapped into our memory as the device's buffers are.
struct MappedFrame {
    util::FileDescriptor file{memfd_create("loopback-buffer", MFD_CLOEXEC)};
    size_t size = size_t(kWidth) * kHeight * 2;
    uint8_t* memory = nullptr;

    MappedFrame() {
        if (file && ftruncate(file.get(), off_t(size)) == 0) {
            void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
            memory = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
        }
    }
    ~MappedFrame() {
        if (memory) {
            munmap(memory, size);
        }
    }
};

// The output's path: the conversion into the mapped buffer.
void BM_FrameIntoMappedBuffer(benchmark::State& state) {
    auto nv12 = picture();
    MappedFrame buffer;
    if (!buffer.memory) {
        state.SkipWithError("no mapping");
        return;
    }
    auto device = LoopbackDevice::adopt(util::FileDescriptor(), "mapped", kWidth, kHeight);
    for (auto _ : state) {
        device.convertInto(*nv12, buffer.memory);
        benchmark::DoNotOptimize(buffer.memory);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size));
}
BENCHMARK(BM_FrameIntoMappedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// One plain pass: a ready YUYV frame copied into the mapped buffer.
void BM_YuyvFrameCopyIntoMappedBuffer(benchmark::State& state) {
    MappedFrame buffer;
    if (!buffer.memory) {
        state.SkipWithError("no mapping");
        return;
    }
    std::vector<uint8_t> frame(buffer.size, 0x80);
    for (auto _ : state) {
        std::memcpy(buffer.memory, frame.data(), frame.size());
        benchmark::DoNotOptimize(buffer.memory);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size));
}
BENCHMARK(BM_YuyvFrameCopyIntoMappedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion and a write that /dev/null takes without copying it.
void BM_FrameConversionOnly(benchmark::State& state) {
    auto nv12 = picture();
    auto device =
        LoopbackDevice::adopt(util::FileDescriptor(open("/dev/null", O_WRONLY | O_CLOEXEC)),
                              "/dev/null", kWidth, kHeight);
    for (auto _ : state) {
        if (!device.writePicture(*nv12)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_FrameConversionOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameIntoRegularFile(benchmark::State& state) {
    auto nv12 = picture();
    // A file in memory: the cost is the conversion and the kernel's copy, not a disk.
    util::FileDescriptor file(memfd_create("loopback-bench", MFD_CLOEXEC));
    const int fd = file.get();
    auto device = LoopbackDevice::adopt(std::move(file), "memfd", kWidth, kHeight);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        if (!device.writePicture(*nv12)) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_FrameIntoRegularFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameIntoPipe(benchmark::State& state) {
    auto nv12 = picture();
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    util::FileDescriptor readEnd(ends[0]);
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    auto device = LoopbackDevice::adopt(util::FileDescriptor(ends[1]), "pipe", kWidth, kHeight);
    // The reader drains what is written, as the driver's buffer would take it.
    std::thread reader([fd = readEnd.get()] {
        std::vector<uint8_t> sink(1 << 20);
        while (read(fd, sink.data(), sink.size()) > 0) {
        }
    });
    for (auto _ : state) {
        if (!device.writePicture(*nv12)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    device = LoopbackDevice::adopt(util::FileDescriptor(), "", kWidth, kHeight);  // closes the pipe
    reader.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_FrameIntoPipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Nv12FrameCopy(benchmark::State& state) {
    auto nv12 = picture();
    std::vector<uint8_t> copy(nv12->dataSize());
    for (auto _ : state) {
        std::memcpy(copy.data(), nv12->baseAddressOfPlane(0), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(copy.size()));
}
BENCHMARK(BM_Nv12FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane::v4l2

BENCHMARK_MAIN();
