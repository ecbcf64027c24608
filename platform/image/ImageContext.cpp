#include "platform/image/ImageContext.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cmath>

#include "platform/draw/CairoPtr.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane::image {

using draw::CairoPatternPtr;
using draw::CairoPtr;
using draw::CairoSurfacePtr;
using geometry::Rect;

namespace {

bool isWhole(double value) {
    return value == std::floor(value);
}

// The memory of a picture leaf: BGRA premultiplied, top row first.
struct LeafPixels {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
};

LeafPixels pixelsOf(const Image::Node& leaf) {
    if (leaf.kind == Image::Node::Kind::PixelBuffer) {
        return {leaf.buffer->baseAddressOfPlane(0), int(leaf.buffer->width()),
                int(leaf.buffer->height()), int(leaf.buffer->bytesPerRow())};
    }
    if (leaf.kind == Image::Node::Kind::Bitmap) {
        return {leaf.bitmap->data(), int(leaf.bitmap->width()), int(leaf.bitmap->height()),
                int(leaf.bitmap->bytesPerRow())};
    }
    return {};
}

// The clip of a layer in the device space of the target (origin top-left, y down), limited to the
// target. Empty when nothing of the layer lands on the target.
Rect deviceClip(const Rect& clip, const Rect& bounds, int height) {
    const Rect inBounds = clip.intersection(bounds);
    if (inBounds.isEmpty()) {
        return Rect{};
    }
    return Rect{inBounds.x - bounds.x, double(height) - (inBounds.maxY() - bounds.y),
                inBounds.width, inBounds.height};
}

}  // namespace

bool ImageContext::render(const Image& image, video::PixelBuffer& buffer, const Rect& bounds) {
    _layers.clear();
    image.flatten(_layers);

    const int width = int(buffer.width());
    const int height = int(buffer.height());
    if (buffer.pixelFormat() == video::kPixelFormat32BGRA) {
        const video::PixelBufferLock lock(buffer, video::PixelBuffer::LockFlags::ReadWrite);
        rasterize(buffer.baseAddressOfPlane(0), width, height, int(buffer.bytesPerRow()), bounds);
        return true;
    }
    if (buffer.pixelFormat() != video::kPixelFormatNV12) {
        return false;
    }
    if (convertDirectly(buffer, bounds)) {
        return true;
    }
    if (!_canvas || _canvas->width() != buffer.width() || _canvas->height() != buffer.height()) {
        _canvas =
            video::PixelBuffer::create(buffer.width(), buffer.height(), video::kPixelFormat32BGRA);
        if (!_canvas) {
            return false;
        }
    }
    rasterize(_canvas->baseAddressOfPlane(0), width, height, int(_canvas->bytesPerRow()), bounds);
    const video::PixelBufferLock lock(buffer, video::PixelBuffer::LockFlags::ReadWrite);
    libyuv::ARGBToNV12(_canvas->baseAddressOfPlane(0), int(_canvas->bytesPerRow()),
                       buffer.baseAddressOfPlane(0), int(buffer.bytesPerRowOfPlane(0)),
                       buffer.baseAddressOfPlane(1), int(buffer.bytesPerRowOfPlane(1)), width,
                       height);
    return true;
}

// A single unscaled picture that exactly fills the bounds needs no composing: libyuv converts
// straight from its memory. This is the path of every caption frame (the canvas itself).
bool ImageContext::convertDirectly(video::PixelBuffer& buffer, const Rect& bounds) {
    if (_layers.size() != 1) {
        return false;
    }
    const Image::Layer& layer = _layers.front();
    const Rect target{bounds.x, bounds.y, double(buffer.width()), double(buffer.height())};
    if (layer.transform.scale != 1 || !layer.clip.contains(target) ||
        layer.leaf->kind == Image::Node::Kind::Color) {
        return false;
    }
    const LeafPixels source = pixelsOf(*layer.leaf);
    const Rect placed = layer.transform.apply(layer.leaf->extent);
    if (placed != target) {
        return false;
    }
    const video::PixelBufferLock lock(buffer, video::PixelBuffer::LockFlags::ReadWrite);
    libyuv::ARGBToNV12(source.data, source.bytesPerRow, buffer.baseAddressOfPlane(0),
                       int(buffer.bytesPerRowOfPlane(0)), buffer.baseAddressOfPlane(1),
                       int(buffer.bytesPerRowOfPlane(1)), int(buffer.width()),
                       int(buffer.height()));
    return true;
}

// Camera pictures are usually scaled by a ratio that lands them on whole pixels: 1280x720 as it
// is, 640x480 doubled. Such a picture filling the whole target is copied, or doubled by libyuv's
// exact 2x bilinear filter plane by plane (its interleaved ARGB filter loses two levels of 255),
// several times faster than a general bilinear transform. False when the picture needs the
// general path: any other scale or a sub-pixel placement.
bool ImageContext::scaleWholePixels(const uint8_t* source, int sourceBytesPerRow, int sourceWidth,
                                    int sourceHeight, const AffineTransform& transform,
                                    const Rect& bounds, uint8_t* target, int width, int height,
                                    int bytesPerRow) {
    const double s = transform.scale;
    if (s != 1 && s != 2) {
        return false;
    }
    const double placedTop = transform.ty + s * sourceHeight;
    // The part of the source that lands on the target, in source pixels, top row first.
    const double left = (bounds.x - transform.tx) / s;
    const double top = (placedTop - (bounds.y + height)) / s;
    const double visibleWidth = width / s;
    const double visibleHeight = height / s;
    for (double v : {left, top, visibleWidth, visibleHeight}) {
        if (!isWhole(v)) {
            return false;
        }
    }
    if (left < 0 || top < 0 || left + visibleWidth > sourceWidth ||
        top + visibleHeight > sourceHeight || visibleWidth < 1 || visibleHeight < 1) {
        return false;
    }
    const uint8_t* visible = source + size_t(top) * size_t(sourceBytesPerRow) + size_t(left) * 4;
    if (s == 1) {
        return libyuv::ARGBCopy(visible, sourceBytesPerRow, target, bytesPerRow, width, height) ==
               0;
    }

    const int sw = int(visibleWidth);
    const int sh = int(visibleHeight);
    const size_t sourcePlane = size_t(sw) * size_t(sh);
    const size_t targetPlane = size_t(width) * size_t(height);
    _planes.resize(4 * (sourcePlane + targetPlane));
    uint8_t* in[4];
    uint8_t* out[4];
    for (size_t i = 0; i < 4; ++i) {
        in[i] = _planes.data() + i * sourcePlane;
        out[i] = _planes.data() + 4 * sourcePlane + i * targetPlane;
    }
    // Channel order does not matter as long as the merge puts each plane back where it came from.
    libyuv::SplitARGBPlane(visible, sourceBytesPerRow, in[0], sw, in[1], sw, in[2], sw, in[3], sw,
                           sw, sh);
    for (size_t i = 0; i < 4; ++i) {
        libyuv::ScalePlane(in[i], sw, sw, sh, out[i], width, width, height,
                           libyuv::kFilterBilinear);
    }
    libyuv::MergeARGBPlane(out[0], width, out[1], width, out[2], width, out[3], width, target,
                           bytesPerRow, width, height);
    return true;
}

void ImageContext::rasterize(uint8_t* pixels, int width, int height, int bytesPerRow,
                             const Rect& bounds) {
    CairoSurfacePtr target(cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width,
                                                               height, bytesPerRow));
    CairoPtr cr(cairo_create(target.get()));

    // The first layer replaces what the target held when it covers all of it; otherwise the
    // target starts transparent and every layer is laid over it.
    bool replacing = false;
    const Rect whole{0, 0, double(width), double(height)};
    if (_layers.empty() || !deviceClip(_layers.front().clip, bounds, height).contains(whole)) {
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr.get());
    } else {
        replacing = true;
    }

    for (const Image::Layer& layer : _layers) {
        const Rect clip = deviceClip(layer.clip, bounds, height);
        if (clip.isEmpty()) {
            continue;
        }
        const bool replacingThis = replacing;
        replacing = false;
        cairo_set_operator(cr.get(), replacingThis ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
        cairo_rectangle(cr.get(), clip.x, clip.y, clip.width, clip.height);
        cairo_clip(cr.get());

        if (layer.leaf->kind == Image::Node::Kind::Color) {
            const draw::Color& c = layer.leaf->color;
            cairo_set_source_rgba(cr.get(), c.red, c.green, c.blue, c.alpha);
            cairo_paint(cr.get());
            cairo_reset_clip(cr.get());
            continue;
        }

        const LeafPixels source = pixelsOf(*layer.leaf);
        if (replacingThis &&
            scaleWholePixels(source.data, source.bytesPerRow, source.width, source.height,
                             layer.transform, bounds, pixels, width, height, bytesPerRow)) {
            cairo_reset_clip(cr.get());
            cairo_surface_mark_dirty(target.get());
            continue;
        }
        // Picture pixel (u, v), top-left origin, lands at device (s·u + X, s·v + Y): the y flips of
        // the image space and of the device cancel out for a uniform scale.
        const double s = layer.transform.scale;
        const double x0 = layer.transform.tx - bounds.x;
        const double y0 = double(height) - s * source.height - layer.transform.ty + bounds.y;
        CairoSurfacePtr surface(cairo_image_surface_create_for_data(
            const_cast<uint8_t*>(source.data), CAIRO_FORMAT_ARGB32, source.width, source.height,
            source.bytesPerRow));
        CairoPatternPtr pattern(cairo_pattern_create_for_surface(surface.get()));
        cairo_matrix_t matrix;
        cairo_matrix_init(&matrix, 1 / s, 0, 0, 1 / s, -x0 / s, -y0 / s);
        cairo_pattern_set_matrix(pattern.get(), &matrix);
        // Inside its extent a picture is sampled up to its border pixels; the clip cuts it there.
        // A picture on whole pixels is copied as it is.
        const bool aligned = s == 1 && isWhole(x0) && isWhole(y0);
        cairo_pattern_set_extend(pattern.get(), aligned ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pattern.get(),
                                 aligned ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
        cairo_set_source(cr.get(), pattern.get());
        cairo_paint(cr.get());
        cairo_set_source_rgb(cr.get(), 0, 0, 0);  // lets go of the borrowed picture memory
        cairo_reset_clip(cr.get());
    }
    cairo_surface_flush(target.get());
}

}  // namespace orvane::image
