/*
 * Makes read-only stream descriptions through a factory that turns away sizes below 1, so holders
 * can cast width and height to unsigned types; the codec type is taken unchecked.
 */
#include "platform/video/VideoFormatDescription.h"

namespace orvane::video {

std::shared_ptr<const VideoFormatDescription> VideoFormatDescription::create(uint32_t codecType,
                                                                             int32_t width,
                                                                             int32_t height) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    return std::shared_ptr<const VideoFormatDescription>(
        new VideoFormatDescription(codecType, width, height));
}

}  // namespace orvane::video
