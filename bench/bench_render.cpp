// The cost of one frame: render(into:) per kind of frame, single-threaded, into a 1280x720 NV12
// buffer as the frame timer hands it over. Run with --benchmark_filter to pick a kind; the median
// of the repetitions is the figure to compare.
//
// A buffer that already shows the frame is sent as it is, so an unchanging card costs next to
// nothing; the *_drawn kinds make the buffer forget what it shows before each frame (a frame drawn
// from nothing, as after a change of scene) and card_caption_changing changes the caption text on
// every frame (only the caption's rows are drawn again).
//
// webcamFrame is what one webcam frame costs the camera apart from PipeWire: a YUY2 picture
// converted as capture does (FrameConverter), stored, and one frame with a caption rendered from
// it. Arguments: width, height; 1 for the camera's path (BT.601 YUV fitted in NV12) or 0 for the
// path through BGRA every picture took before; 1 for a caption that changes before every frame
// (two texts in turn, each typeset by the caption store outside the timing) or 0 for one that
// stays; and 1 for the frame clock's own path (capture draws the picture in a buffer of the frame
// pool, which then goes out as the frame with the caption drawn over it) or 0 for a frame drawn
// into a buffer of its own (the picture copied in). Under `valgrind --tool=callgrind` the
// instruction count per iteration is a figure the machine's load does not move.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/capture/FrameConverter.h"
#include "platform/draw/CairoPtr.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"
#include "support/DeviceSourceTestAccess.h"
#include "support/TestEnvironment.h"

namespace orvane {

namespace {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;

constexpr const char* kCaption =
    "{\"active\":true,\"text\":\"The meeting starts in five minutes, please join the "
    "call\",\"isPartial\":false}";

// A camera frame with some structure (a gradient), opaque.
video::PixelBufferRef makeCameraFrame(size_t width, size_t height) {
    auto frame = video::PixelBuffer::create(width, height, video::kPixelFormat32BGRA);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = frame->baseAddress() + y * frame->bytesPerRow();
        for (size_t x = 0; x < width; ++x) {
            row[x * 4 + 0] = uint8_t(x * 255 / width);
            row[x * 4 + 1] = uint8_t(y * 255 / height);
            row[x * 4 + 2] = 128;
            row[x * 4 + 3] = 255;
        }
    }
    return frame;
}

void writeOverlayPng(const std::filesystem::path& path) {
    const draw::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1000, 200));
    const draw::CairoPtr cr(cairo_create(surface.get()));
    cairo_set_source_rgba(cr.get(), 0.9, 0.9, 0.95, 0.9);
    cairo_paint(cr.get());
    cairo_surface_write_to_png(surface.get(), path.c_str());
}

struct Scene {
    size_t cameraWidth = 0;  // 0: no camera picture
    size_t cameraHeight = 0;
    bool caption = false;
    bool overlay = false;
    bool drawnFromNothing = false;
    bool captionChanging = false;
};

void writeCaption(const std::filesystem::path& folder, const std::string& text) {
    std::ofstream(folder / "camera-overlay-caption.json")
        << "{\"active\":true,\"text\":\"" << text << "\",\"isPartial\":true}";
}

void renderScene(benchmark::State& state, Scene scene) {
    const testing::ScopedEnvironment environment;
    const std::filesystem::path folder = environment.sharedFolder();
    if (scene.caption) {
        std::ofstream(folder / "camera-overlay-caption.json") << kCaption;
    }
    if (scene.overlay) {
        writeOverlayPng(folder / "camera-overlay-image.png");
    }
    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    auto output = video::PixelBuffer::create(1280, 720, video::kPixelFormatNV12);
    video::PixelBufferRef camera;
    if (scene.cameraWidth > 0) {
        camera = makeCameraFrame(scene.cameraWidth, scene.cameraHeight);
    }
    // The first frame makes the canvas and lays out the caption; steady frames are measured.
    if (camera) {
        Access(*source).storeFreshFrame(camera);
    }
    Access(*source).render(*output);

    uint64_t frame = 0;
    for (auto _ : state) {
        if (camera || scene.drawnFromNothing || scene.captionChanging) {
            state.PauseTiming();
            if (camera) {
                Access(*source).storeFreshFrame(camera);  // a new picture, as the capture delivers
            }
            if (scene.drawnFromNothing) {
                output->setContent(nullptr);
            }
            if (scene.captionChanging) {
                // Two texts in turn, each typeset once: the cost measured is drawing, not layout.
                writeCaption(folder, ++frame % 2 ? "The meeting starts in five minutes"
                                                 : "The meeting starts in five minutes, please");
                Access(*source).captions().reload();
            }
            state.ResumeTiming();
        }
        Access(*source).render(*output);
        benchmark::DoNotOptimize(output->baseAddress());
        benchmark::ClobberMemory();
    }
}

void webcamFrame(benchmark::State& state) {
    const auto width = uint32_t(state.range(0));
    const auto height = uint32_t(state.range(1));
    const testing::ScopedEnvironment environment;
    std::ofstream(environment.sharedFolder() / "camera-overlay-caption.json") << kCaption;
    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    auto output = video::PixelBuffer::create(1280, 720, video::kPixelFormatNV12);
    // A gradient in YUY2, BT.601 video range.
    std::vector<uint8_t> yuy2(size_t(width) * 2 * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = yuy2.data() + (y * width + x) * 2;
            p[0] = uint8_t(16 + x * 219 / width);
            p[1] = uint8_t(x % 2 ? 16 + y * 224 / height : 240 - y * 224 / height);
        }
    }
    capture::RawFrame frame;
    frame.format = capture::RawPixelFormat::YUY2;
    frame.width = width;
    frame.height = height;
    frame.planes[0] = {yuy2.data(), yuy2.size(), size_t(width) * 2};
    frame.planeCount = 1;
    capture::FrameConverter converter;
    if (state.range(2) != 0) {
        (void)converter.setYuvFill(1280, 720);
    }
    const bool captionChanging = state.range(3) != 0;
    uint64_t count = 0;
    const bool framePool = state.range(4) != 0;
    if (framePool) {
        // As the device source configures capture: two buffers stay for the frame clock.
        converter.setPicturePool(Access(*source).bufferPool(),
                                 {.allocationThreshold = 5, .keepAvailable = 2});
    }
    for (auto _ : state) {
        if (captionChanging) {
            state.PauseTiming();
            writeCaption(environment.sharedFolder(),
                         ++count % 2 ? "The meeting starts in five minutes"
                                     : "The meeting starts in five minutes, please");
            Access(*source).captions().reload();
            state.ResumeTiming();
        }
        Access(*source).storeFreshFrame(converter.convert(frame));
        if (framePool) {
            const video::PixelBufferRef sent = Access(*source).renderFrame();
            benchmark::DoNotOptimize(sent ? sent->baseAddress() : nullptr);
        } else {
            Access(*source).render(*output);
            benchmark::DoNotOptimize(output->baseAddress());
        }
        benchmark::ClobberMemory();
    }
}

void configure(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->MinTime(0.3);
}

BENCHMARK_CAPTURE(renderScene, card_only, Scene{})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, card_caption, Scene{.caption = true})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, card_caption_drawn, Scene{.caption = true, .drawnFromNothing = true})
    ->Apply(configure);
BENCHMARK_CAPTURE(renderScene, card_caption_changing,
                  Scene{.caption = true, .captionChanging = true})
    ->Apply(configure);
BENCHMARK_CAPTURE(renderScene, camera_only, Scene{1280, 720})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, camera_caption, Scene{1280, 720, true})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, camera640x480_caption, Scene{640, 480, true})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, overlay_over_camera, Scene{1280, 720, true, true})->Apply(configure);
BENCHMARK_CAPTURE(renderScene, overlay_over_card_drawn,
                  Scene{.caption = true, .overlay = true, .drawnFromNothing = true})
    ->Apply(configure);

BENCHMARK(webcamFrame)
    ->ArgNames({"width", "height", "fitted", "changing", "frame_pool"})
    ->Args({1280, 720, 1, 0, 1})
    ->Args({1280, 720, 1, 0, 0})
    ->Args({1280, 720, 0, 0, 0})
    ->Args({640, 480, 1, 0, 1})
    ->Args({640, 480, 1, 0, 0})
    ->Args({640, 480, 0, 0, 0})
    ->Args({1920, 1080, 1, 0, 1})
    ->Args({1920, 1080, 1, 0, 0})
    ->Args({1920, 1080, 0, 0, 0})
    ->Args({1280, 720, 1, 1, 1})
    ->Args({1280, 720, 1, 1, 0})
    ->Apply(configure);

}  // namespace
}  // namespace orvane

BENCHMARK_MAIN();
