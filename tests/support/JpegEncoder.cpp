/*
 * Compresses a picture, given as a function from pixel position to colour, into a JPEG held in
 * memory, and supplies one such picture, a room computed from its coordinates alone.
 * cameraLikeJpeg() joins the two: it hands encodeJpeg() a callback that turns pixel positions into
 * fractions of the width and height and asks cameraLikePhoto() for the colour. No state is kept
 * between calls, so the same arguments give the same pixels.
 */
#include "support/JpegEncoder.h"

// libjpeg's header needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

namespace orvane::testing {

std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, int quality,
                                const std::function<Rgb8(uint32_t x, uint32_t y)>& pixel,
                                JpegSampling sampling) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // libjpeg allocates this buffer and moves to a larger one as it fills, so `out` and `outSize`
    // are final only after jpeg_finish_compress(), and the buffer is ours to free().
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. For RGB they give YCbCr with
    // luma factors 2x2 and chroma 1x1, which the switch below adjusts; it must run before
    // jpeg_start_compress().
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    switch (sampling) {
        case JpegSampling::Yuv420:
            break;
        case JpegSampling::Yuv422:
            // Luma stays at 2 across and drops to 1 down, so chroma is halved in width only.
            cinfo.comp_info[0].v_samp_factor = 1;
            break;
        case JpegSampling::Yuv444:
            cinfo.comp_info[0].h_samp_factor = 1;
            cinfo.comp_info[0].v_samp_factor = 1;
            break;
        case JpegSampling::Grey:
            // The file then holds luma alone, but the rows handed in are still RGB, so the loop
            // below is the same for each sampling.
            jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
            break;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    // jpeg_write_scanlines() advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < height) {
        for (uint32_t x = 0; x < width; ++x) {
            const Rgb8 c = pixel(x, cinfo.next_scanline);
            row[x * 3] = c.r;
            row[x * 3 + 1] = c.g;
            row[x * 3 + 2] = c.b;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

namespace {

// A repeatable pseudo-random value in [0, 1) for a pixel and a seed.
double hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Dividing by 2^32 keeps the largest 32-bit value just below 1.
    return double(h ^ (h >> 16)) / 4294967296.0;
}

}  // namespace

Rgb8 cameraLikePhoto(double u, double v) {
    // Linear-light-ish colour in [0, 1] per channel before noise.
    double r = 0.78 - 0.25 * u + 0.08 * v;  // the wall: warm light falling off to the right
    double g = 0.70 - 0.22 * u + 0.06 * v;
    double b = 0.58 - 0.15 * u;
    const double texture =
        0.03 * std::sin(u * 410) * std::sin(v * 230) + 0.02 * std::sin((u + v) * 173);
    r += texture;
    g += texture;
    b += texture;
    if (u > 0.68 && u < 0.95 && v > 0.08 && v < 0.42) {  // the window: sky with a frame
        const bool frame = std::fabs(u - 0.815) < 0.006 || std::fabs(v - 0.25) < 0.008;
        r = frame ? 0.93 : 0.45 + 0.3 * v;
        g = frame ? 0.92 : 0.65 + 0.2 * v;
        b = frame ? 0.90 : 0.95;
    }
    if (u > 0.06 && u < 0.2 && v > 0.5 && v < 0.85) {  // a red mug and a green book
        const bool mug = u < 0.13;
        r = mug ? 0.80 : 0.10;
        g = mug ? 0.12 : 0.52;
        b = mug ? 0.10 : 0.22;
        const double shade = 0.75 + 0.25 * std::sin((u - 0.06) * 40);
        r *= shade;
        g *= shade;
        b *= shade;
    }
    // Offsets in units of the oval's half-axes, so the edge is where fx * fx + fy * fy is 1: at v
    // = 0.42, u = 0.58 gives fx = 1.
    const double fx = (u - 0.45) / 0.13;
    const double fy = (v - 0.42) / 0.26;
    const double body = (u - 0.45) / 0.3;
    if (v > 0.72 && body * body + (v - 1.1) * (v - 1.1) / 0.16 < 1) {  // shoulders and collar
        const bool collar = v < 0.78 && std::fmod(u * 200, 2) < 1;
        r = collar ? 0.85 : 0.13;
        g = collar ? 0.82 : 0.16;
        b = collar ? 0.75 : 0.30;
    } else if (fx * fx + fy * fy < 1) {  // a face: skin tone, lit from the left
        const double light = 1.05 - 0.35 * (fx + 1) / 2 - 0.15 * fy * fy;
        r = 0.88 * light;
        g = 0.66 * light;
        b = 0.55 * light;
        if (fy < -0.55) {  // hair
            r = 0.22;
            g = 0.14;
            b = 0.09;
        }
        if (std::fabs(fy + 0.15) < 0.07 && std::fabs(std::fabs(fx) - 0.38) < 0.12) {  // eyes
            r = g = b = 0.12;
        }
    }
    const auto x = uint32_t(u * 65536);
    const auto y = uint32_t(v * 65536);
    const auto channel = [&](double value, uint32_t seed) {
        // Two values in [0, 1) less 1 give noise centred on 0 where small values are likelier than
        // large ones; 0.035 limits it to about 9 of 255 levels.
        const double noise = (hash(x, y, seed) + hash(x, y, seed + 7) - 1) * 0.035;
        return uint8_t(std::lround(std::clamp(value + noise, 0.0, 1.0) * 255));
    };
    return {channel(r, 1), channel(g, 2), channel(b, 3)};
}

std::vector<uint8_t> cameraLikeJpeg(uint32_t width, uint32_t height, int quality,
                                    JpegSampling sampling) {
    return encodeJpeg(
        width, height, quality,
        [&](uint32_t x, uint32_t y) {
            // Samples at pixel centres: a width of 4 gives u = 0.125, 0.375, 0.625 and 0.875,
            // never 0 or 1.
            return cameraLikePhoto((x + 0.5) / width, (y + 0.5) / height);
        },
        sampling);
}

}  // namespace orvane::testing
