#pragma once

// The camera's node as its clients see it, and the GStreamer client the tests stream it with.

#include <cstddef>
#include <string>
#include <vector>

namespace orvane::testing {

// The node.name orvane-camera publishes its camera under.
inline constexpr const char* kCameraNodeName = "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f";
// The picture it serves: NV12, so a frame is a full-size luma plane and a half-size chroma plane.
inline constexpr size_t kCameraWidth = 1280;
inline constexpr size_t kCameraHeight = 720;
inline constexpr size_t kCameraFrameBytes = kCameraWidth * kCameraHeight * 3 / 2;

// A GStreamer client that streams from the node called `nodeName` until it is stopped and prints
// a line for every frame it receives (count them with gstreamerFramesIn).
std::vector<std::string> gstreamerStreamingClient(const std::string& nodeName = kCameraNodeName);

// How many frames the output of a gstreamerStreamingClient shows it received.
size_t gstreamerFramesIn(const std::string& output);

}  // namespace orvane::testing
