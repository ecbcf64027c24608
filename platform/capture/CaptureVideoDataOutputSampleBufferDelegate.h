#pragma once

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureOutput.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::capture {

// Receives captured frames, on the queue given with it to the video data output.
class CaptureVideoDataOutputSampleBufferDelegate {
  public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
    virtual void captureOutput(CaptureOutput& output, const video::SampleBufferRef& sampleBuffer,
                               CaptureConnection& connection) = 0;
};

}  // namespace orvane::capture
