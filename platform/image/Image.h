#pragma once

#include <memory>
#include <vector>

#include "platform/draw/Color.h"
#include "platform/geometry/Geometry.h"
#include "platform/image/BitmapImage.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::image {

// A uniform scale followed by a shift: p' = scale × p + (tx, ty). The camera only ever fits
// pictures by uniform scaling and moves them, so this is the whole affine family it needs.
struct AffineTransform {
    double scale = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform makeScale(double s) { return AffineTransform{s, 0, 0}; }
    static AffineTransform makeTranslation(double dx, double dy) {
        return AffineTransform{1, dx, dy};
    }

    geometry::Point apply(geometry::Point p) const { return {scale * p.x + tx, scale * p.y + ty}; }
    geometry::Rect apply(const geometry::Rect& r) const;
    // This transform followed by `next`.
    AffineTransform then(const AffineTransform& next) const {
        return AffineTransform{scale * next.scale, next.scale * tx + next.tx,
                               next.scale * ty + next.ty};
    }
    bool isIdentity() const { return scale == 1 && tx == 0 && ty == 0; }
};

// An immutable recipe for a picture: made from a BGRA pixel buffer, a decoded bitmap or one
// colour, then cropped, scaled and shifted, or laid over another image. Nothing is computed until
// an ImageContext renders it, so building the recipe on every frame costs a few small nodes.
//
// Coordinates are pixels with the origin at the bottom-left corner and y upwards; an image made
// from a buffer or bitmap has its extent at the origin with the picture's size, and its top row
// of memory is the top of the picture. A one-colour image is unbounded until cropped.
//
// Images are values that share their nodes; they may be passed between threads freely. The pixel
// memory behind a buffer image must not change while the image is being rendered.
class Image {
  public:
    // The empty image: empty extent, renders as transparent.
    Image() = default;

    // Only 'BGRA' buffers make a picture; any other format gives the empty image.
    static Image fromPixelBuffer(video::PixelBufferRef buffer);
    static Image fromBitmap(BitmapImageRef bitmap);
    static Image fromColor(const draw::Color& color);

    geometry::Rect extent() const;
    bool isEmpty() const { return extent().isEmpty(); }

    Image cropped(const geometry::Rect& rect) const;
    Image transformed(const AffineTransform& transform) const;
    // Source-over: this image's alpha blends it over `base`.
    Image compositedOver(const Image& base) const;

    struct Node;
    // One drawable picture of an image, bottom layers first; produced by flatten().
    struct Layer {
        const Node* leaf = nullptr;
        AffineTransform transform;
        geometry::Rect clip;  // where the leaf shows, in image coordinates
    };
    // Appends the image's layers, bottom first, to `layers` (kept by the caller to reuse memory).
    void flatten(std::vector<Layer>& layers) const;

  private:
    explicit Image(std::shared_ptr<const Node> node) : _node(std::move(node)) {}

    std::shared_ptr<const Node> _node;
};

// A leaf of an image: where its pixels come from. Internal to the image layer.
struct Image::Node {
    enum class Kind { PixelBuffer, Bitmap, Color, Crop, Transform, Over };

    Node(Kind k, const geometry::Rect& e) : kind(k), extent(e) {}

    Kind kind;
    geometry::Rect extent;
    video::PixelBufferRef buffer;        // PixelBuffer
    BitmapImageRef bitmap;               // Bitmap
    draw::Color color;                   // Color
    geometry::Rect cropRect;             // Crop
    AffineTransform transform;           // Transform
    std::shared_ptr<const Node> first;   // Crop, Transform: the input; Over: the top image
    std::shared_ptr<const Node> second;  // Over: the base image
};

}  // namespace orvane::image
