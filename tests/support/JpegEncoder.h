#pragma once

// Makes Motion-JPEG camera frames for tests and benchmarks: an RGB picture given pixel by pixel,
// compressed with libjpeg as a webcam would send it.

#include <cstdint>
#include <functional>
#include <vector>

namespace orvane::testing {

struct Rgb8 {
    uint8_t r, g, b;
};

// How the JPEG samples chroma: 4:2:0 (libjpeg's default), 4:2:2 (what webcams send), 4:4:4, or
// luma alone.
enum class JpegSampling { Yuv420, Yuv422, Yuv444, Grey };

// The picture `pixel` describes, compressed at `quality` (1-100).
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, int quality,
                                const std::function<Rgb8(uint32_t x, uint32_t y)>& pixel,
                                JpegSampling sampling = JpegSampling::Yuv420);

// A picture as a camera sees a room: a lit wall in a smooth gradient with fine texture, a window
// of sky, a face-toned oval with soft shading, a dark jumper with a striped collar, hard-edged
// objects of strong colour, and sensor noise over all of it. Deterministic; u, v in [0, 1).
Rgb8 cameraLikePhoto(double u, double v);

// A JPEG of cameraLikePhoto() at width x height.
std::vector<uint8_t> cameraLikeJpeg(uint32_t width, uint32_t height, int quality,
                                    JpegSampling sampling);

}  // namespace orvane::testing
