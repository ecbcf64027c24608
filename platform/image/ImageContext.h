#pragma once

namespace orvane::image {

// Renders images into pixel buffers (placeholder until the composition layer lands).
class ImageContext {};

}  // namespace orvane::image
