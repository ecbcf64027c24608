#pragma once

// A fake camera: a GStreamer pipeline publishing a Video/Source node on the test session's
// PipeWire, as a webcam does. Needs gst-launch-1.0 with pipewiresink.

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace orvane::testing {

enum class FakeFormat { YUY2, NV12, MJPG };

struct FakeCameraPicture {
    std::string pattern = "smpte";  // videotestsrc's pattern: SMPTE colour bars by default
    int jpegQuality = 95;           // for FakeFormat::MJPG
};

// `gst-launch-1.0 videotestsrc ! ... ! pipewiresink`: a 1280x720 camera at 30 fps, listed as
// `description`, on node `nodeName`.
std::unique_ptr<ChildProcess> startFakeCamera(const std::string& description, FakeFormat format,
                                              const std::string& nodeName = "fakecam",
                                              const FakeCameraPicture& picture = {});

// Why a fake camera cannot be started here, or empty when it can.
std::string fakeCameraProblem();

}  // namespace orvane::testing
