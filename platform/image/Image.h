#pragma once

namespace orvane::image {

// An immutable, lazily evaluated picture (placeholder until the composition layer lands).
class Image {};

}  // namespace orvane::image
