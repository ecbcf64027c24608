/*
 * Takes the quantised coefficients of a JPEG from libjpeg and does the remaining arithmetic itself
 * in doubles. decodeJpegReference() walks the blocks of each component, multiplies the
 * coefficients by the quantisation table, passes them through inverseDct() and copies the samples
 * into that component's plane. The planes keep the resolution the file stores: chroma is neither
 * scaled up nor converted to RGB.
 */
#include "support/JpegReference.h"

// libjpeg's header needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::testing {

namespace {

// cos((2x + 1) u pi / 16) scaled by C(u) / 2, C(0) = 1 / sqrt(2): one axis of the inverse DCT.
const std::array<std::array<double, 8>, 8>& basis() {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // safe across threads.
    static const auto table = [] {
        std::array<std::array<double, 8>, 8> t{};
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                const double c = u == 0 ? std::sqrt(0.5) : 1.0;
                t[size_t(x)][size_t(u)] = c / 2 * std::cos((2 * x + 1) * u * M_PI / 16);
            }
        }
        return t;
    }();
    return table;
}

// One block's samples from its dequantised coefficients (natural order), rows then columns.
std::array<double, 64> inverseDct(const std::array<double, 64>& coefficients) {
    const auto& b = basis();
    // The transform splits by axis: this pass turns horizontal frequencies into positions within
    // each row, and the next does the same down the columns. That takes 2 x 512 products a block
    // instead of 4096.
    std::array<double, 64> rows{};
    for (int v = 0; v < 8; ++v) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u) {
                sum += b[size_t(x)][size_t(u)] * coefficients[size_t(v * 8 + u)];
            }
            rows[size_t(v * 8 + x)] = sum;
        }
    }
    std::array<double, 64> out{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v) {
                sum += b[size_t(y)][size_t(v)] * rows[size_t(v * 8 + x)];
            }
            // JPEG stores samples shifted down by 128, so this shifts them back. With a first
            // coefficient of 80 and the rest 0, each sample is 80 / 8 + 128 = 138.
            out[size_t(y * 8 + x)] = std::clamp(sum + 128, 0.0, 255.0);
        }
    }
    return out;
}

}  // namespace

JpegReferencePlanes decodeJpegReference(const std::vector<uint8_t>& bytes) {
    JpegReferencePlanes planes;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    // `planes` is still untouched here, so a caller recognises this outcome by width 0.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        (cinfo.num_components != 1 && cinfo.num_components != 3)) {
        jpeg_destroy_decompress(&cinfo);
        return planes;
    }
    // This stops after entropy decoding: the result is one array of quantised blocks per
    // component, before libjpeg's own inverse DCT. The arrays belong to `cinfo` and are gone once
    // it is destroyed.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&cinfo);
    planes.width = cinfo.image_width;
    planes.height = cinfo.image_height;
    for (int ci = 0; ci < cinfo.num_components; ++ci) {
        const jpeg_component_info& comp = cinfo.comp_info[ci];
        // The component's size in samples, as the decoder's downsampled size has it.
        const auto samples = [&](uint32_t side, int factor, int maxFactor) {
            // Rounds up, so a partly covered chroma sample counts: a width of 5 at factor 1 of 2
            // gives (5 + 2 - 1) / 2 = 3. The 64-bit product cannot overflow.
            return uint32_t((uint64_t(side) * uint64_t(factor) + uint64_t(maxFactor) - 1) /
                            uint64_t(maxFactor));
        };
        const uint32_t w = samples(cinfo.image_width, comp.h_samp_factor, cinfo.max_h_samp_factor);
        const uint32_t h = samples(cinfo.image_height, comp.v_samp_factor, cinfo.max_v_samp_factor);
        std::vector<double>& plane = ci == 0 ? planes.y : ci == 1 ? planes.cb : planes.cr;
        plane.assign(size_t(w) * h, 0);
        if (ci == 1) {
            planes.chromaWidth = w;
            planes.chromaHeight = h;
        }
        for (JDIMENSION blockRow = 0; blockRow < comp.height_in_blocks; ++blockRow) {
            // Brings one row of blocks into memory for reading only (FALSE), so row[0] is the row
            // in use.
            JBLOCKARRAY row = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo),
                                                            coefficients[ci], blockRow, 1, FALSE);
            for (JDIMENSION blockColumn = 0; blockColumn < comp.width_in_blocks; ++blockColumn) {
                std::array<double, 64> dequantised{};
                for (size_t k = 0; k < 64; ++k) {
                    // libjpeg keeps both coefficients and table in natural order in memory, not in
                    // the file's zigzag order, so one index serves both.
                    dequantised[k] =
                        double(row[0][blockColumn][k]) * double(comp.quant_table->quantval[k]);
                }
                const auto block = inverseDct(dequantised);
                for (uint32_t y = 0; y < 8; ++y) {
                    for (uint32_t x = 0; x < 8; ++x) {
                        const uint32_t px = blockColumn * 8 + x;
                        const uint32_t py = blockRow * 8 + y;
                        // Blocks are whole even where the picture is not: a plane 10 samples wide
                        // has two blocks across, and columns 10 to 15 are padding to drop.
                        if (px < w && py < h) {
                            plane[size_t(py) * w + px] = block[size_t(y * 8 + x)];
                        }
                    }
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return planes;
}

}  // namespace orvane::testing
