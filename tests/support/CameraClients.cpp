#include "support/CameraClients.h"

namespace orvane::testing {

std::vector<std::string> gstreamerStreamingClient(const std::string& nodeName) {
    // fakesink announces each buffer it is handed ("chain") when it is not silent and -v prints it.
    return {"gst-launch-1.0",
            "-v",
            "pipewiresrc",
            "target-object=" + nodeName,
            "!",
            "video/x-raw",
            "!",
            "fakesink",
            "silent=false"};
}

size_t gstreamerFramesIn(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("chain "); at != std::string::npos;
         at = output.find("chain ", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace orvane::testing
