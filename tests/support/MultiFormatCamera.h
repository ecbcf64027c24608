#pragma once

// A fake webcam that offers several formats, the way a USB webcam lists them (one EnumFormat param
// per format, size and rate list), on the test session's PipeWire. GStreamer's pipewiresink offers
// only the one format its caps settled on, so this camera is a PipeWire stream of the test's own.
// It sends a solid colour of its own per format, so a test can tell from the picture which format
// the capture took, and it records the format PipeWire negotiated.
//
// Threads: constructed and read on the test's thread; PipeWire's callbacks on its own loop thread;
// frames sent at 30 fps from a thread of its own.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureFormatChoice.h"
#include "support/Nv12.h"

namespace orvane::testing {

// One format as a webcam lists it: a fixed size and its frame rates, the first the default.
inline capture::OfferedFormat offeredFormat(capture::RawPixelFormat format, uint32_t width,
                                            uint32_t height, const std::vector<uint32_t>& fps) {
    capture::OfferedFormat o;
    o.format = format;
    o.width = width;
    o.height = height;
    for (uint32_t rate : fps) {
        o.rates.push_back({rate, 1});
    }
    return o;
}

class MultiFormatCamera {
  public:
    // Publishes a Video/Source node named `nodeName`, listed as `description`, offering `formats`
    // in that order (YUY2, NV12 and MJPG; fixed sizes, enumerated rates).
    MultiFormatCamera(const std::string& description, const std::string& nodeName,
                      std::vector<capture::OfferedFormat> formats);
    ~MultiFormatCamera();
    MultiFormatCamera(const MultiFormatCamera&) = delete;
    MultiFormatCamera& operator=(const MultiFormatCamera&) = delete;

    // Whether the node was published.
    bool started() const;
    // The format the capture negotiated, once it has.
    std::optional<capture::ChosenFormat> negotiated() const;

    // The colour this camera shows when sending `format`.
    static Rgb colourOf(capture::RawPixelFormat format);

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace orvane::testing
