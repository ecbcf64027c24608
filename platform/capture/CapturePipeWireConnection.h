#pragma once

#include <memory>

#include "platform/capture/CaptureTypes.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvane::capture {

using PipeWireConnection = pipewire::PipeWireConnection;

// The capture layer's one connection to the daemon, shared by discovery, the device input and its
// stream: opened on first use, and again once the daemon it reached went away or the environment
// names another. Null and a description when the daemon cannot be reached.
//
// Threads: any.
std::shared_ptr<PipeWireConnection> captureConnection(CaptureError& error);

}  // namespace orvane::capture
