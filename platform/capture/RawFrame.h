#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane::capture {

// The picture layouts a camera may deliver that we convert to BGRA.
enum class RawPixelFormat { YUY2, NV12, I420, MJPG, BGRx, RGBx, BGRA, RGBA };

// How a YUV picture's samples encode colours: the matrix from R'G'B' to Y'CbCr and the range of
// the samples. V4L2 webcams send BT.601 in video range, and that is what a camera that says
// nothing is taken to send; JPEG pictures are BT.601 in full range (JFIF).
enum class YuvMatrix { Bt601, Bt709, Bt2020 };
enum class YuvRange { Video, Full };

// One camera picture as it arrived, before conversion: borrowed memory, valid for the call it is
// handed to. Packed formats use plane 0; NV12 planes 0 (Y) and 1 (CbCr); I420 planes 0, 1, 2;
// MJPG carries the compressed frame in plane 0 (its size is the byte count, its stride unused).
struct RawFrame {
    struct Plane {
        const uint8_t* data = nullptr;
        size_t size = 0;         // bytes readable from `data`
        size_t bytesPerRow = 0;  // 0: rows are packed (derived from the width)
    };

    RawPixelFormat format = RawPixelFormat::YUY2;
    uint32_t width = 0;
    uint32_t height = 0;
    std::array<Plane, 3> planes{};
    size_t planeCount = 0;
    // YUV layouts only; RGB layouts and MJPG ignore them.
    YuvMatrix matrix = YuvMatrix::Bt601;
    YuvRange range = YuvRange::Video;
};

// How many planes a format has.
constexpr size_t planeCountOf(RawPixelFormat format) {
    switch (format) {
        case RawPixelFormat::NV12:
            return 2;
        case RawPixelFormat::I420:
            return 3;
        default:
            return 1;
    }
}

}  // namespace orvane::capture
