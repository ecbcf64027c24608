#pragma once

#include <memory>

#include "platform/video/MediaTime.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane::video {

struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

// Whether a sample's picture is complete when the sample is made, or still being written.
enum class SampleData { Ready, Pending };

// One picture with its format description and timing, as handed to the camera service.
class SampleBuffer {
  public:
    // Wraps an image buffer. Fails (nullptr) without a buffer or format description, or when the
    // buffer does not match the description's size and pixel format.
    static std::shared_ptr<const SampleBuffer> createForImageBuffer(
        PixelBufferRef imageBuffer, SampleData data, VideoFormatDescriptionRef formatDescription,
        const SampleTimingInfo& timing);

    const PixelBufferRef& imageBuffer() const { return _imageBuffer; }
    const VideoFormatDescriptionRef& formatDescription() const { return _formatDescription; }
    const SampleTimingInfo& timing() const { return _timing; }
    bool dataReady() const { return _data == SampleData::Ready; }

  private:
    SampleBuffer(PixelBufferRef imageBuffer, SampleData data,
                 VideoFormatDescriptionRef formatDescription, const SampleTimingInfo& timing)
        : _imageBuffer(std::move(imageBuffer)),
          _formatDescription(std::move(formatDescription)),
          _timing(timing),
          _data(data) {}

    PixelBufferRef _imageBuffer;
    VideoFormatDescriptionRef _formatDescription;
    SampleTimingInfo _timing;
    SampleData _data;
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

}  // namespace orvane::video
