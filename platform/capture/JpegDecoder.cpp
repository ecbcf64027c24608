#include "platform/capture/JpegDecoder.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>

#include <algorithm>

#include <jpeglib.h>

namespace orvane::capture {

// libjpeg reports fatal errors through a callback that must not return: it jumps back to the
// call that started the work. No object with a destructor lives between a setjmp and its jump.
struct JpegDecoder::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    bool headerRead = false;

    static void onError(j_common_ptr cinfo) {
        auto* self = static_cast<State*>(cinfo->client_data);
        std::longjmp(self->jump, 1);
    }
    // Warnings (a frame cut short, a stray marker) are no reason to lose the picture, and the
    // log is no place for per-frame noise.
    static void onMessage(j_common_ptr, int) {}
};

JpegDecoder::JpegDecoder() : _state(std::make_unique<State>()) {
    auto& s = *_state;
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = State::onError;
    s.errors.emit_message = State::onMessage;
    s.cinfo.client_data = &s;
    jpeg_create_decompress(&s.cinfo);
}

JpegDecoder::~JpegDecoder() {
    jpeg_destroy_decompress(&_state->cinfo);
}

bool JpegDecoder::readHeader(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
    State& s = *_state;
    // Forget a frame whose header was read but that was never decoded.
    jpeg_abort_decompress(&s.cinfo);
    s.headerRead = false;
    if (!data || size == 0) {
        return false;
    }
    if (setjmp(s.jump) != 0) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&s.cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    width = s.cinfo.image_width;
    height = s.cinfo.image_height;
    s.headerRead = true;
    return true;
}

bool JpegDecoder::decode(video::PixelBuffer& into) {
    State& s = *_state;
    if (!s.headerRead) {
        return false;
    }
    s.headerRead = false;
    if (setjmp(s.jump) != 0) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    s.cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&s.cinfo);
    if (s.cinfo.output_width != into.width() || s.cinfo.output_height != into.height() ||
        s.cinfo.output_components != 4) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    uint8_t* base = into.baseAddress();
    const size_t stride = into.bytesPerRow();
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW rows[4];
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned line = std::min(s.cinfo.output_scanline + i, s.cinfo.output_height - 1);
            rows[i] = base + size_t(line) * stride;
        }
        const unsigned wanted = std::min(4u, s.cinfo.output_height - s.cinfo.output_scanline);
        if (jpeg_read_scanlines(&s.cinfo, rows, wanted) == 0) {
            jpeg_abort_decompress(&s.cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

bool JpegDecoder::hasPlanarLayout() const {
    const jpeg_decompress_struct& c = _state->cinfo;
    if (!_state->headerRead || c.num_components != 3 || c.jpeg_color_space != JCS_YCbCr) {
        return false;
    }
    const jpeg_component_info* comp = c.comp_info;
    const bool chromaSingle = comp[1].h_samp_factor == 1 && comp[1].v_samp_factor == 1 &&
                              comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1;
    return chromaSingle && comp[0].h_samp_factor == 2 &&
           (comp[0].v_samp_factor == 1 || comp[0].v_samp_factor == 2);
}

bool JpegDecoder::decodePlanes(Planes& into) {
    State& s = *_state;
    if (!hasPlanarLayout()) {
        return false;
    }
    s.headerRead = false;
    jpeg_decompress_struct& c = s.cinfo;
    // Raw data comes in whole blocks: 8 chroma rows a call, 8 or 16 luma rows, 16 pixels per
    // 8 chroma samples. The planes are padded to that, so the last call writes in bounds.
    const unsigned lumaRowsPerCall = unsigned(c.comp_info[0].v_samp_factor) * DCTSIZE;
    const size_t lumaStride = (size_t(c.image_width) + 15) / 16 * 16;
    const size_t chromaStride = lumaStride / 2;
    const size_t lumaRows =
        (size_t(c.image_height) + lumaRowsPerCall - 1) / lumaRowsPerCall * lumaRowsPerCall;
    const size_t chromaRows = lumaRows / c.comp_info[0].v_samp_factor;
    const size_t lumaBytes = lumaStride * lumaRows;
    const size_t chromaBytes = chromaStride * chromaRows;
    if (into.memory.size() < lumaBytes + 2 * chromaBytes) {
        into.memory.resize(lumaBytes + 2 * chromaBytes);
    }
    uint8_t* const y = into.memory.data();
    uint8_t* const cb = y + lumaBytes;
    uint8_t* const cr = cb + chromaBytes;
    into.y = y;
    into.cb = cb;
    into.cr = cr;
    into.lumaStride = lumaStride;
    into.chromaStride = chromaStride;
    into.halfHeightChroma = c.comp_info[0].v_samp_factor == 2;

    if (setjmp(s.jump) != 0) {
        jpeg_abort_decompress(&c);
        return false;
    }
    c.raw_data_out = TRUE;
    c.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        const size_t lumaRow = c.output_scanline;
        const size_t chromaRow = lumaRow / c.comp_info[0].v_samp_factor;
        JSAMPROW lumaRowPointers[2 * DCTSIZE];
        JSAMPROW cbRowPointers[DCTSIZE];
        JSAMPROW crRowPointers[DCTSIZE];
        for (unsigned i = 0; i < lumaRowsPerCall; ++i) {
            lumaRowPointers[i] = y + (lumaRow + i) * lumaStride;
        }
        for (unsigned i = 0; i < DCTSIZE; ++i) {
            cbRowPointers[i] = cb + (chromaRow + i) * chromaStride;
            crRowPointers[i] = cr + (chromaRow + i) * chromaStride;
        }
        JSAMPARRAY planes[3] = {lumaRowPointers, cbRowPointers, crRowPointers};
        if (jpeg_read_raw_data(&c, planes, lumaRowsPerCall) == 0) {
            jpeg_abort_decompress(&c);
            return false;
        }
    }
    jpeg_finish_decompress(&c);
    return true;
}

}  // namespace orvane::capture
