#include "platform/capture/JpegDecoder.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/capture/FullRangeYuv.h"

namespace orvane::capture {

namespace {

// What one call of jpeg_read_raw_data writes: luma rows (8 per block row of each sampling unit)
// of whole blocks, 8 chroma rows of whole blocks, and the chroma planes' sizes in samples.
struct RawShape {
    unsigned lumaRowsPerCall = 0;
    size_t lumaRowBytes = 0;
    size_t chromaRowBytes = 0;
    uint32_t chromaWidth = 0;
    uint32_t chromaHeight = 0;
};

// For a frame whose output dimensions are calculated.
RawShape rawShapeOf(const jpeg_decompress_struct& c) {
    RawShape shape;
    shape.lumaRowsPerCall = unsigned(c.max_v_samp_factor) * DCTSIZE;
    shape.lumaRowBytes = size_t(c.comp_info[0].width_in_blocks) * DCTSIZE;
    if (c.num_components == 3) {
        shape.chromaRowBytes = size_t(c.comp_info[1].width_in_blocks) * DCTSIZE;
        shape.chromaWidth = uint32_t(c.comp_info[1].downsampled_width);
        shape.chromaHeight = uint32_t(c.comp_info[1].downsampled_height);
    }
    return shape;
}

}  // namespace

// The inverse DCT every decode uses: the accurate integer one. The fast one measured a few percent
// quicker here but loses 3 to 7 dB of luma PSNR against the exact transform and errs by up to 4
// code values on a camera-like photo (CameraPictureAccuracyTest), more than all the rest of the
// way into the frame.
constexpr J_DCT_METHOD kDctMethod = JDCT_ISLOW;

// libjpeg reports fatal errors through a callback that must not return: it jumps back to the
// call that started the work. No object with a destructor lives between a setjmp and its jump.
struct JpegDecoder::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    bool headerRead = false;
    // Chroma block rows (and luma rows that cannot go straight into a frame) on their way to NV12.
    std::vector<uint8_t> scratch;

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

JpegDecoder::Sampling JpegDecoder::sampling() const {
    const jpeg_decompress_struct& c = _state->cinfo;
    if (!_state->headerRead) {
        return Sampling::Other;
    }
    const jpeg_component_info* comp = c.comp_info;
    if (c.num_components == 1 && c.jpeg_color_space == JCS_GRAYSCALE) {
        // Raw data comes in rows of 8 times the vertical factor: at most 16, as for colour.
        return comp[0].v_samp_factor <= 2 ? Sampling::Grey : Sampling::Other;
    }
    if (c.num_components != 3 || c.jpeg_color_space != JCS_YCbCr) {
        return Sampling::Other;
    }
    for (int i = 1; i < 3; ++i) {
        if (comp[i].h_samp_factor != 1 || comp[i].v_samp_factor != 1) {
            return Sampling::Other;
        }
    }
    switch (comp[0].h_samp_factor * 10 + comp[0].v_samp_factor) {
        case 22:
            return Sampling::Yuv420;
        case 21:
            return Sampling::Yuv422;
        case 11:
            return Sampling::Yuv444;
        default:
            return Sampling::Other;
    }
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
    s.cinfo.dct_method = kDctMethod;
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

// Decodes the frame set up in `s` as raw data, one block row a call: `point(top, planes)` aims
// the row pointers of the block row starting at luma row `top`, `use(top, planes)` takes the rows
// once written. False on broken data. Nothing with a destructor lives here between setjmp and a
// jump back to it.
template <typename Point, typename Use>
bool JpegDecoder::readRawRows(unsigned lumaRowsPerCall, const Point& point, const Use& use) {
    State& s = *_state;
    if (setjmp(s.jump) != 0) {
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    jpeg_start_decompress(&s.cinfo);
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const size_t top = s.cinfo.output_scanline;
        JSAMPROW lumaRows[2 * DCTSIZE];
        JSAMPROW cbRows[DCTSIZE];
        JSAMPROW crRows[DCTSIZE];
        JSAMPARRAY planes[3] = {lumaRows, cbRows, crRows};
        point(top, planes);
        if (jpeg_read_raw_data(&s.cinfo, planes, lumaRowsPerCall) == 0) {
            jpeg_abort_decompress(&s.cinfo);
            return false;
        }
        use(top, planes);
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

bool JpegDecoder::decodePlanes(Planes& into) {
    State& s = *_state;
    const Sampling layout = sampling();
    if (layout == Sampling::Other) {
        return false;
    }
    s.headerRead = false;
    jpeg_decompress_struct& c = s.cinfo;
    // jpeg_calc_output_dimensions fills in the components' downsampled sizes.
    c.raw_data_out = TRUE;
    c.out_color_space = layout == Sampling::Grey ? JCS_GRAYSCALE : JCS_YCbCr;
    c.dct_method = kDctMethod;
    jpeg_calc_output_dimensions(&c);
    // Raw data comes in whole blocks: 8 chroma rows a call, 8 or 16 luma rows. The planes are
    // padded to that, so the last call writes in bounds.
    const RawShape shape = rawShapeOf(c);
    const size_t lumaRows = (size_t(c.image_height) + shape.lumaRowsPerCall - 1) /
                            shape.lumaRowsPerCall * shape.lumaRowsPerCall;
    const size_t chromaRows = lumaRows / size_t(c.max_v_samp_factor);
    const size_t lumaBytes = shape.lumaRowBytes * lumaRows;
    const size_t chromaBytes = shape.chromaRowBytes * chromaRows;
    // One more byte: the neutral chroma sample a grey picture shows.
    const size_t total = lumaBytes + 2 * chromaBytes + 1;
    if (into.memory.size() < total) {
        into.memory.resize(total);
    }
    uint8_t* const y = into.memory.data();
    uint8_t* const cb = y + lumaBytes;
    uint8_t* const cr = cb + chromaBytes;
    into.y = y;
    into.lumaStride = shape.lumaRowBytes;
    if (layout == Sampling::Grey) {
        into.memory[total - 1] = 128;
        into.cb = into.cr = &into.memory[total - 1];
        into.chromaStride = 0;
        into.chromaWidth = 1;
        into.chromaHeight = 1;
    } else {
        into.cb = cb;
        into.cr = cr;
        into.chromaStride = shape.chromaRowBytes;
        into.chromaWidth = shape.chromaWidth;
        into.chromaHeight = shape.chromaHeight;
    }

    const size_t vFactor = size_t(c.max_v_samp_factor);
    return readRawRows(
        shape.lumaRowsPerCall,
        [&](size_t top, JSAMPARRAY planes[3]) {
            for (unsigned i = 0; i < shape.lumaRowsPerCall; ++i) {
                planes[0][i] = y + (top + i) * shape.lumaRowBytes;
            }
            for (unsigned i = 0; i < DCTSIZE; ++i) {
                planes[1][i] = cb + (top / vFactor + i) * shape.chromaRowBytes;
                planes[2][i] = cr + (top / vFactor + i) * shape.chromaRowBytes;
            }
        },
        [](size_t, JSAMPARRAY*) {});
}

bool JpegDecoder::decodeToNv12(video::PixelBuffer& into) {
    State& s = *_state;
    const Sampling layout = sampling();
    jpeg_decompress_struct& c = s.cinfo;
    if (layout == Sampling::Other || c.image_width != into.width() ||
        c.image_height != into.height() || into.width() % 2 != 0 || into.height() % 2 != 0 ||
        into.planeCount() != 2) {
        return false;
    }
    s.headerRead = false;
    c.raw_data_out = TRUE;
    c.out_color_space = layout == Sampling::Grey ? JCS_GRAYSCALE : JCS_YCbCr;
    c.dct_method = kDctMethod;
    jpeg_calc_output_dimensions(&c);
    const RawShape shape = rawShapeOf(c);
    const size_t width = into.width();
    const size_t height = into.height();
    uint8_t* const lumaPlane = into.baseAddressOfPlane(0);
    uint8_t* const uvPlane = into.baseAddressOfPlane(1);
    const size_t lumaStride = into.bytesPerRowOfPlane(0);
    const size_t uvStride = into.bytesPerRowOfPlane(1);
    const size_t uvRows = height / 2;
    const size_t pairs = width / 2;
    // Luma goes straight into the buffer's rows when a row of whole blocks fits in one; rows past
    // the picture's bottom, and every row when it does not fit, go to the scratch first.
    const bool lumaInPlace = lumaStride >= shape.lumaRowBytes;
    const size_t scratchBytes =
        shape.lumaRowsPerCall * shape.lumaRowBytes + 2 * DCTSIZE * shape.chromaRowBytes;
    if (s.scratch.size() < scratchBytes) {
        s.scratch.resize(scratchBytes);
    }
    uint8_t* const lumaScratch = s.scratch.data();
    uint8_t* const cbRows = lumaScratch + shape.lumaRowsPerCall * shape.lumaRowBytes;
    uint8_t* const crRows = cbRows + DCTSIZE * shape.chromaRowBytes;
    if (layout == Sampling::Grey) {
        for (size_t row = 0; row < uvRows; ++row) {
            std::memset(uvPlane + row * uvStride, 128, pairs * 2);
        }
    }

    const auto point = [&](size_t top, JSAMPARRAY planes[3]) {
        for (unsigned i = 0; i < shape.lumaRowsPerCall; ++i) {
            const size_t row = top + i;
            planes[0][i] = lumaInPlace && row < height
                               ? lumaPlane + row * lumaStride
                               : lumaScratch + size_t(i) * shape.lumaRowBytes;
        }
        for (unsigned i = 0; i < DCTSIZE; ++i) {
            planes[1][i] = cbRows + size_t(i) * shape.chromaRowBytes;
            planes[2][i] = crRows + size_t(i) * shape.chromaRowBytes;
        }
    };
    const auto use = [&](size_t top, JSAMPARRAY planes[3]) {
        // The block row's luma, still in cache, made video range where it lies.
        const size_t bottom = std::min<size_t>(top + shape.lumaRowsPerCall, height);
        for (size_t row = top; row < bottom; ++row) {
            uint8_t* out = lumaPlane + row * lumaStride;
            lumaToVideoRange(planes[0][row - top], out, width);
        }
        // Its chroma, 8 rows of each plane, into the NV12 rows they cover.
        const JSAMPARRAY cbRow = planes[1];
        const JSAMPARRAY crRow = planes[2];
        switch (layout) {
            case Sampling::Yuv420:
                for (size_t i = 0; i < DCTSIZE && top / 2 + i < uvRows; ++i) {
                    chromaRowToNv12(cbRow[i], crRow[i], uvPlane + (top / 2 + i) * uvStride, pairs);
                }
                break;
            case Sampling::Yuv422:
            case Sampling::Yuv444: {
                const auto convert =
                    layout == Sampling::Yuv422 ? chromaRowPairToNv12 : chromaBlockRowsToNv12;
                for (size_t i = 0; i < DCTSIZE / 2 && top / 2 + i < uvRows; ++i) {
                    convert(cbRow[2 * i], cbRow[2 * i + 1], crRow[2 * i], crRow[2 * i + 1],
                            uvPlane + (top / 2 + i) * uvStride, pairs);
                }
                break;
            }
            case Sampling::Grey:
            case Sampling::Other:
                break;
        }
    };
    return readRawRows(shape.lumaRowsPerCall, point, use);
}

}  // namespace orvane::capture
