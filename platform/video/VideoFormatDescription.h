#pragma once

#include <cstdint>
#include <memory>

namespace orvane::video {

// Describes the pictures of a stream: codec type (for raw video, the pixel format), size.
class VideoFormatDescription {
  public:
    // nullptr for a zero or negative size.
    static std::shared_ptr<const VideoFormatDescription> create(uint32_t codecType, int32_t width,
                                                                int32_t height);

    uint32_t codecType() const { return _codecType; }
    // For raw video the media subtype is the pixel format, the codec type itself.
    uint32_t mediaSubType() const { return _codecType; }
    int32_t width() const { return _width; }
    int32_t height() const { return _height; }

  private:
    VideoFormatDescription(uint32_t codecType, int32_t width, int32_t height)
        : _codecType(codecType), _width(width), _height(height) {}

    uint32_t _codecType;
    int32_t _width;
    int32_t _height;
};

using VideoFormatDescriptionRef = std::shared_ptr<const VideoFormatDescription>;

}  // namespace orvane::video
