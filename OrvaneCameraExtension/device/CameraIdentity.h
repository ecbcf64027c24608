#pragma once

#include <cstdint>

namespace orvane {

// The device's name as apps show it, and the text no real camera may contain.
inline constexpr const char* kDeviceLocalizedName = "Orvane Camera";
// The size of every frame the camera publishes.
inline constexpr int32_t kCameraWidth = 1280;
inline constexpr int32_t kCameraHeight = 720;
// The one frame rate: the frame clock's ticks, the stream format and the stream's frame duration.
inline constexpr int32_t kFramesPerSecond = 30;

}  // namespace orvane
