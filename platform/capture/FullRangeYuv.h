#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::capture {

// Full-range BT.601 samples (what a JPEG stores) made video-range NV12 samples: luma 0..255 to
// 16..235, chroma 0..255 to 16..240 around 128, the same colours. Each runs in 16-bit lanes that
// the compiler vectorises (a byte table cannot be): a sample's scale is taken to 8 fractional
// bits, so a result is at most one code value from the exactly rounded one, and 0, 128 and 255
// land exactly. The chroma forms also subsample: the rows of planar Cb and Cr (4:2:0, 4:2:2 or
// 4:4:4) become one interleaved NV12 row in the same pass, the mean taken before the one rounding.
//
// Threads: pure functions.

// `count` luma samples; `in` may be `out`.
void lumaToVideoRange(const uint8_t* in, uint8_t* out, size_t count);
// `count` interleaved chroma samples in place (an NV12 chroma row holds 2 per pixel pair).
void chromaToVideoRange(uint8_t* samples, size_t count);

// One NV12 chroma row of `pairs` pairs from Cb and Cr rows already at its resolution (4:2:0).
void chromaRowToNv12(const uint8_t* cb, const uint8_t* cr, uint8_t* uv, size_t pairs);
// From two rows of half-width chroma each, averaged (4:2:2: chroma on every row).
void chromaRowPairToNv12(const uint8_t* cb0, const uint8_t* cb1, const uint8_t* cr0,
                         const uint8_t* cr1, uint8_t* uv, size_t pairs);
// From two rows of full-width chroma each, 2x2 blocks averaged (4:4:4).
void chromaBlockRowsToNv12(const uint8_t* cb0, const uint8_t* cb1, const uint8_t* cr0,
                           const uint8_t* cr1, uint8_t* uv, size_t pairs);

}  // namespace orvane::capture
