#pragma once

#include <string>

#include "platform/video/SampleBuffer.h"

namespace orvane::capture {

// A real camera as discovery lists it (placeholder until the capture layer lands).
struct CaptureDevice {
    std::string localizedName;
};

class CaptureOutput {};
class CaptureConnection {};

// Receives captured frames on the queue given with it.
class CaptureVideoDataOutputSampleBufferDelegate {
public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    virtual void captureOutput(CaptureOutput& output, const video::SampleBufferRef& sampleBuffer,
                               CaptureConnection& connection) = 0;
};

// A running capture from one camera (placeholder until the capture layer lands).
class CaptureSession {};

}  // namespace orvane::capture
