#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture/CaptureTypes.h"
#include "platform/capture/RawFrame.h"

namespace orvane::capture {

// Which of a camera's formats capture takes, decided in one place.
//
// The capture stream offers PipeWire one EnumFormat param per entry of
// captureFormatPreferences(), in that order. PipeWire links a stream to a camera by walking the
// stream's params in order and, for each, the camera's own EnumFormat params in the camera's
// order: the first pair that intersects is the format, each choice left in it fixed to its first
// value. chooseCaptureFormat() is that walk over a list of offered formats, with no daemon: what
// it returns for a camera is what the stream negotiates with it.
//
// The order, when the session prefers 1280x720 (a USB 2 webcam offers YUYV at 1280x720 only at 10
// fps or so, and 30 fps only as MJPEG):
//   1. 1280x720 at exactly 30 fps, then at 25 fps or more, then at any rate: the size first, then
//      the rate, then the format;
//   2. within each, by format: NV12 (the frame's own layout: copied), YUY2, I420 (repacked), MJPG
//      (decoded straight to NV12), then BGRx, RGBx, BGRA, RGBA (through RGB);
//   3. then any size at 25 fps or more, raw first (any raw layout, in the camera's order) then
//      MJPG; then the same at any rate.
// So a camera offering YUYV 1280x720 at 10 fps and MJPEG 1280x720 at 30 fps is taken as MJPEG at
// 30 fps; one that also offers NV12 1280x720 at 30 fps, as NV12. For the camera's default size only
// step 3 applies.
//
// Threads: pure functions.

struct FrameRate {
    uint32_t num = 0;  // frames per `denom` seconds
    uint32_t denom = 1;
};

// One EnumFormat param of a camera, as it lists it: a format, a fixed size or a range of sizes,
// and the frame rates it takes, its default first (an enumeration or a single value), or a range.
struct OfferedFormat {
    RawPixelFormat format = RawPixelFormat::YUY2;
    uint32_t width = 0;  // the fixed size, or the default of a range
    uint32_t height = 0;
    std::optional<CapturePictureSize> minSize;  // set for a range of sizes
    std::optional<CapturePictureSize> maxSize;
    std::vector<FrameRate> rates;      // default first; for a range, just the default
    std::optional<FrameRate> minRate;  // set for a range of rates
    std::optional<FrameRate> maxRate;
};

// How a preference bounds the rate.
enum class RateBound { Exactly30, AtLeast25, Any };

// One EnumFormat param the stream offers: any of `formats` (the camera's order decides among
// several), the size (or any), the rate bound.
struct FormatPreference {
    std::vector<RawPixelFormat> formats;
    std::optional<CapturePictureSize> size;
    RateBound rate = RateBound::Any;
};

// The stream's params in order (see above).
std::vector<FormatPreference> captureFormatPreferences(CaptureSize captureSize);

// What the stream negotiates with a camera offering `offered` (in its order); nullopt when none
// of it fits any preference.
struct ChosenFormat {
    RawPixelFormat format = RawPixelFormat::YUY2;
    uint32_t width = 0;
    uint32_t height = 0;
    FrameRate rate;
    size_t offeredIndex = 0;     // which of the camera's params
    size_t preferenceIndex = 0;  // which of the stream's
};
std::optional<ChosenFormat> chooseCaptureFormat(const std::vector<OfferedFormat>& offered,
                                                CaptureSize captureSize);

// The largest rate any preference takes, frames per second.
inline constexpr uint32_t kMaxCaptureRate = 1000;

}  // namespace orvane::capture
