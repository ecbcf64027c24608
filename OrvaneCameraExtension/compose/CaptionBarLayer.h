#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/video/PixelBuffer.h"

namespace orvane {

// The caption bar as a layer over a YUV camera's picture. The bar and its text change only with
// the caption, while the picture under them changes with every camera frame; so the bar is drawn
// once, in premultiplied BGRA, and kept here as premultiplied Y'CbCr in the frame's own encoding
// (BT.601 video range) with its coverage, at luma resolution and at chroma (2x2) resolution, over
// the smallest rectangle of whole chroma blocks that holds its ink. Each picture then gets the
// layer blended in straight in NV12, out = layer + (1 - coverage) * picture: the R'G'B' to Y'CbCr
// conversion is linear and the picture's chroma is one value over each 2x2 block, so this is the
// composite over the picture in R'G'B' converted back, without going through RGB at all.
//
// Threads: one at a time (the renderer's).
class CaptionBarLayer {
  public:
    // Takes the layer from `rows` rows of premultiplied BGRA, in the frame's columns, that cover
    // the frame's rows from `top` (even) downwards and hold ink only in columns [left, right)
    // (even).
    void assign(const uint8_t* bgra, size_t bytesPerRow, int left, int right, int top, int rows);

    // Rows [top, bottom) (even) of the NV12 `into`: the same rows of the NV12 `picture`, of the
    // same size, with the layer blended in where it has ink. `picture` may be `into` itself.
    void drawOver(const video::PixelBuffer& picture, video::PixelBuffer& into, int top,
                  int bottom) const;

    // The rectangle the layer covers in the frame (even edges); empty without ink.
    int left() const { return _left; }
    int top() const { return _top; }
    int width() const { return _width; }
    int height() const { return _height; }

  private:
    int _left = 0;
    int _top = 0;
    int _width = 0;
    int _height = 0;
    // Per pixel of the rectangle: 255 times the layer's luma (premultiplied: 0 where it is
    // transparent), and 255 minus its coverage.
    std::vector<uint16_t> _luma;
    std::vector<uint8_t> _lumaTransparency;
    // Per chroma sample (Cb and Cr interleaved, as NV12 keeps them): L, 1020 times the mean of the
    // layer's chroma over the 2x2 block, and T, 1020 minus the sum of the block's four coverages,
    // each split into its quarter and the rest, so that the blend stays within 16 bits.
    struct Chroma {
        std::vector<uint16_t> layer;            // L >> 2
        std::vector<uint16_t> layerRest;        // (L & 3) + 510, the rounding's half
        std::vector<uint8_t> transparency;      // T >> 2
        std::vector<uint8_t> transparencyRest;  // T & 3
    };
    Chroma _chroma;
    // The ink found in each column's bytes, kept so that making a layer allocates nothing once
    // the vectors have grown.
    std::vector<uint8_t> _columnInk;
};

}  // namespace orvane
