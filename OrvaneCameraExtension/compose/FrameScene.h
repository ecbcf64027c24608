#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/image/BitmapImage.h"
#include "platform/video/PixelBuffer.h"

namespace orvane {

// What one output frame shows, as far as it decides the frame's pixels: an overlay frame or a
// caption frame, which camera picture (the serial the latest-frame store gave it; 0 for none, the
// dark card), the caption text of a caption frame and the overlay image of an overlay frame.
//
// The renderer attaches it to every output buffer it finishes, so that a buffer the pool hands
// back still holding the current scene is sent as it is, and a card buffer whose caption changed
// gets only its caption rows drawn again. Timer queue only.
struct FrameScene final : video::PixelBuffer::Content {
    bool overlayFrame = false;
    uint64_t cameraFrame = 0;
    // The caption text, held with the caption state it belongs to (none: no text).
    std::shared_ptr<const std::string> captionText;
    // The decoded image's identity, held weakly so that a buffer does not keep an old image alive.
    std::weak_ptr<const image::BitmapImage> overlayImage;

    bool showsCard() const { return !overlayFrame && cameraFrame == 0; }

    // Whether this is the scene of the other description; compared field by field, so that a
    // frame sent as it is costs no copy of the caption text.
    bool sameAs(bool otherOverlayFrame, uint64_t otherCameraFrame, std::string_view otherText,
                const image::BitmapImageRef& otherImage) const {
        if (overlayFrame != otherOverlayFrame || cameraFrame != otherCameraFrame) {
            return false;
        }
        if (overlayFrame) {
            return !overlayImage.owner_before(otherImage) && !otherImage.owner_before(overlayImage);
        }
        const std::string_view text = captionText ? std::string_view(*captionText) : "";
        if (text.data() == otherText.data() && text.size() == otherText.size()) {
            return true;  // the same caption state's text, known without reading it
        }
        return text == otherText;
    }
};

}  // namespace orvane
