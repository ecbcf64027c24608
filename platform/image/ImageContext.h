#pragma once

#include <cstdint>
#include <vector>

#include "platform/geometry/Geometry.h"
#include "platform/image/Image.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::image {

// How the context turns BGRA into the luma/chroma of an NV12 buffer. The host announces this
// matrix and range with the output format, so clients decode the colours as they were encoded.
enum class ColorMatrix { BT601 };
enum class ColorRange { Limited };
inline constexpr ColorMatrix kOutputColorMatrix = ColorMatrix::BT601;
inline constexpr ColorRange kOutputColorRange = ColorRange::Limited;

// Renders images into pixel buffers: rasterises their layers with Cairo/pixman (bilinear
// filtering, sub-pixel placement, source-over) and converts BGRA to NV12 with libyuv (BT.601,
// video range).
//
// One context serves every frame of one thread (the frame timer's queue); it keeps the memory it
// needs between renders (the layer list and, for NV12 targets that need composing, a BGRA
// canvas), so a steady stream of frames allocates no pixel memory.
class ImageContext {
  public:
    ImageContext() = default;
    ImageContext(const ImageContext&) = delete;
    ImageContext& operator=(const ImageContext&) = delete;

    // Renders the part of `image` inside `bounds` into `buffer`: the bounds' bottom-left corner
    // lands on the buffer's bottom-left pixel. Every pixel of the buffer is written; where the
    // image has no picture the result is transparent black. Buffers of format 'BGRA' receive
    // premultiplied BGRA; NV12 buffers receive it in video range. Returns false only for a
    // buffer format the context cannot write.
    bool render(const Image& image, video::PixelBuffer& buffer, const geometry::Rect& bounds);

  private:
    void rasterize(uint8_t* pixels, int width, int height, int bytesPerRow,
                   const geometry::Rect& bounds);
    bool convertDirectly(video::PixelBuffer& buffer, const geometry::Rect& bounds);
    bool scaleWholePixels(const uint8_t* source, int sourceBytesPerRow, int sourceWidth,
                          int sourceHeight, const AffineTransform& transform,
                          const geometry::Rect& bounds, uint8_t* target, int width, int height,
                          int bytesPerRow);

    std::vector<Image::Layer> _layers;
    video::PixelBufferRef _canvas;
    std::vector<uint8_t> _planes;  // channel planes for the exact 2x camera scaling
};

}  // namespace orvane::image
