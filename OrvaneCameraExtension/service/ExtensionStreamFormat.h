/*
 * Describes a stream format as a value fixed at construction: there are no setters, and
 * ExtensionStreamFormatRef shares it as const.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/video/MediaTime.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane::service {

// One format a stream offers: the picture description and its frame-duration range.
class ExtensionStreamFormat {
  public:
    // The longest duration comes first, and swapped arguments would still compile. Durations run
    // opposite to rates: a maximum of 1/15 s and a minimum of 1/60 s mean 15 to 60 frames per
    // second. The values are stored without checking their order.
    ExtensionStreamFormat(video::VideoFormatDescriptionRef formatDescription,
                          video::MediaTime maxFrameDuration, video::MediaTime minFrameDuration,
                          std::optional<std::vector<video::MediaTime>> validFrameDurations)
        : _formatDescription(std::move(formatDescription)),
          _maxFrameDuration(maxFrameDuration),
          _minFrameDuration(minFrameDuration),
          _validFrameDurations(std::move(validFrameDurations)) {}

    const video::VideoFormatDescriptionRef& formatDescription() const { return _formatDescription; }
    video::MediaTime maxFrameDuration() const { return _maxFrameDuration; }
    video::MediaTime minFrameDuration() const { return _minFrameDuration; }
    const std::optional<std::vector<video::MediaTime>>& validFrameDurations() const {
        return _validFrameDurations;
    }

  private:
    video::VideoFormatDescriptionRef _formatDescription;
    video::MediaTime _maxFrameDuration;
    video::MediaTime _minFrameDuration;
    // The optional keeps "no list given" distinct from an empty list.
    std::optional<std::vector<video::MediaTime>> _validFrameDurations;
};

using ExtensionStreamFormatRef = std::shared_ptr<const ExtensionStreamFormat>;

}  // namespace orvane::service
