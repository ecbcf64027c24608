/*
 * Joins a picture with its format and timing, and refuses the pair when size or pixel format
 * disagree, so a sample's description matches its buffer.
 */
#include "platform/video/SampleBuffer.h"

namespace orvane::video {

std::shared_ptr<const SampleBuffer> SampleBuffer::createForImageBuffer(
    PixelBufferRef imageBuffer, SampleData data, VideoFormatDescriptionRef formatDescription,
    const SampleTimingInfo& timing) {
    if (!imageBuffer || !formatDescription) {
        return nullptr;
    }
    // The casts keep the values, as a description's width and height are above zero.
    if (imageBuffer->width() != size_t(formatDescription->width()) ||
        imageBuffer->height() != size_t(formatDescription->height()) ||
        imageBuffer->pixelFormat() != formatDescription->mediaSubType()) {
        return nullptr;
    }
    return std::shared_ptr<const SampleBuffer>(
        new SampleBuffer(std::move(imageBuffer), data, std::move(formatDescription), timing));
}

}  // namespace orvane::video
