#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/PixelBuffer.h"

namespace orvane::capture {

// Decodes a camera's Motion-JPEG frames with libjpeg-turbo: straight into an NV12 buffer of the
// picture's size (video range), into the Y'CbCr planes the JPEG stores, untouched by any colour
// conversion, or into BGRA (reading the JPEG's full-range JFIF colours as such) for layouts that
// have no such planes. libjpeg-turbo supplies the standard Huffman tables that webcam frames leave
// out. Broken data ends the frame with a failure, never the process; the decoder's state is reused
// from frame to frame.
//
// Threads: one thread at a time.
class JpegDecoder {
  public:
    // How a JPEG samples its chroma against luma; Other is any layout without such planes (CMYK,
    // 4:1:1, 4:4:0, ...), which decodes to BGRA only.
    enum class Sampling { Yuv420, Yuv422, Yuv444, Grey, Other };

    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Reads the frame's header; false when it is no JPEG.
    [[nodiscard]] bool readHeader(const uint8_t* data, size_t size, uint32_t& width,
                                  uint32_t& height);
    // The sampling of the frame whose header was just read (Other when none was).
    Sampling sampling() const;

    // Decodes the frame whose header was just read into `into`, a BGRA buffer of its size.
    [[nodiscard]] bool decode(video::PixelBuffer& into);

    // Decodes the frame whose header was just read (sampling() not Other) into `into`, an NV12
    // buffer of its size, in BT.601 video range: luma straight into the buffer's rows, chroma
    // averaged to 4:2:0 and interleaved in one pass per block row, both made video range as they
    // land (FullRangeYuv.h). Grey pictures get neutral chroma.
    [[nodiscard]] bool decodeToNv12(video::PixelBuffer& into);

    // A picture's Y'CbCr planes as the JPEG stores them (BT.601 full range): luma, then Cb and Cr
    // of chromaWidth x chromaHeight samples (half width for 4:2:0 and 4:2:2, half height for
    // 4:2:0; a grey picture has one neutral chroma sample, stride 0). The memory is kept from
    // frame to frame; rows are padded to whole blocks.
    struct Planes {
        std::vector<uint8_t> memory;
        const uint8_t* y = nullptr;
        const uint8_t* cb = nullptr;
        const uint8_t* cr = nullptr;
        size_t lumaStride = 0;
        size_t chromaStride = 0;
        uint32_t chromaWidth = 0;
        uint32_t chromaHeight = 0;
    };
    // Decodes the frame whose header was just read (sampling() not Other) into `into`.
    [[nodiscard]] bool decodePlanes(Planes& into);

  private:
    struct State;
    template <typename Point, typename Use>
    bool readRawRows(unsigned lumaRowsPerCall, const Point& point, const Use& use);

    std::unique_ptr<State> _state;
};

}  // namespace orvane::capture
