#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video/PixelBuffer.h"

namespace orvane::capture {

// Decodes a camera's Motion-JPEG frames straight into BGRA with libjpeg-turbo, which reads the
// JPEG's full-range (JFIF) colours as such and supplies the standard Huffman tables that webcam
// frames leave out. Broken data ends the frame with a failure, never the process; the decoder's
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

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace orvane::capture
