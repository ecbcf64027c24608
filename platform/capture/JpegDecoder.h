#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"

namespace orvane::capture {

// Decodes a camera's Motion-JPEG frames with libjpeg-turbo, straight into BGRA (reading the JPEG's
// full-range JFIF colours as such) or into the Y'CbCr planes the JPEG stores, untouched by any
// colour conversion. libjpeg-turbo supplies the standard Huffman tables that webcam frames leave
// out. Broken data ends the frame with a failure, never the process; the decoder's
// state is reused from frame to frame.
//
// Threads: one thread at a time.
class JpegDecoder {
  public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the frame's header; false when it is no JPEG.
    [[nodiscard]] bool readHeader(const uint8_t* data, size_t size, uint32_t& width,
                                  uint32_t& height);
    // Decodes the frame whose header was just read into `into`, a BGRA buffer of its size.
    [[nodiscard]] bool decode(video::PixelBuffer& into);

    // A picture's Y'CbCr planes as the JPEG stores them (BT.601 full range): luma, then Cb and Cr
    // at half width and full height (4:2:2, what webcams send) or half height (4:2:0). The memory
    // is kept from frame to frame; rows are padded to whole blocks.
    struct Planes {
        std::vector<uint8_t> memory;
        const uint8_t* y = nullptr;
        const uint8_t* cb = nullptr;
        const uint8_t* cr = nullptr;
        size_t lumaStride = 0;
        size_t chromaStride = 0;
        bool halfHeightChroma = false;
    };
    // Whether the frame whose header was just read has such planes: three components, YCbCr,
    // luma sampled 2x1 or 2x2 against chroma.
    bool hasPlanarLayout() const;
    // Decodes the frame whose header was just read into `into` (hasPlanarLayout() must hold).
    [[nodiscard]] bool decodePlanes(Planes& into);

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace orvane::capture
