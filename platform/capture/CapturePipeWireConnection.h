#pragma once

#include <memory>

#include "platform/capture/CaptureTypes.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/util/Result.h"

namespace orvane::capture {

// The capture layer's files name the connection this way; headers that only pass it through
// forward-declare pipewire::PipeWireConnection instead.
using PipeWireConnection = pipewire::PipeWireConnection;

// The capture layer's one connection to the daemon, shared by discovery, the device input and its
// stream: opened on first use, and again once the daemon it reached went away or the environment
// names another. A description when the daemon cannot be reached.
//
// Threads: any.
util::Result<std::shared_ptr<PipeWireConnection>, CaptureError> captureConnection();

}  // namespace orvane::capture
