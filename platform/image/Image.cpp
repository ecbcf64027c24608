/*
 * Describes pictures as trees of shared nodes and turns such a tree into a flat list of layers.
 * Sources make leaves, while cropping, transforming and compositing each add a node above existing
 * ones and copy no pixels. Extents are worked out as nodes are made; flattening later carries a
 * transform and a clip down to the leaves. An Image without a node is empty, and the operations
 * accept it.
 */
#include "platform/image/Image.h"

#include "platform/video/FourCharCode.h"

namespace orvane::image {

using geometry::Rect;

Rect AffineTransform::apply(const Rect& r) const {
    // Scaling would lose the mark of infinity: at scale 0.5 the width falls to 5e14, below what
    // isInfinite() tests for.
    if (r.isInfinite()) {
        return r;
    }
    return Rect{scale * r.x + tx, scale * r.y + ty, scale * r.width, scale * r.height};
}

Image Image::fromPixelBuffer(video::PixelBufferRef buffer) {
    if (!buffer || buffer->pixelFormat() != video::kPixelFormat32BGRA) {
        return Image();
    }
    // The size is read before the buffer is moved into the node below.
    auto node = std::make_shared<Node>(
        Node::Kind::PixelBuffer, Rect{0, 0, double(buffer->width()), double(buffer->height())});
    node->buffer = std::move(buffer);
    return Image(std::move(node));
}

Image Image::fromBitmap(BitmapImageRef bitmap) {
    if (!bitmap) {
        return Image();
    }
    auto node = std::make_shared<Node>(
        Node::Kind::Bitmap, Rect{0, 0, double(bitmap->width()), double(bitmap->height())});
    node->bitmap = std::move(bitmap);
    return Image(std::move(node));
}

Image Image::fromColor(const draw::Color& color) {
    auto node = std::make_shared<Node>(Node::Kind::Color, Rect::infinite());
    node->color = color;
    return Image(std::move(node));
}

Rect Image::extent() const {
    return _node ? _node->extent : Rect{};
}

Image Image::cropped(const Rect& rect) const {
    if (!_node) {
        return Image();
    }
    auto node = std::make_shared<Node>(Node::Kind::Crop, _node->extent.intersection(rect));
    // The rectangle is kept as given, in the child's coordinates; flattenNode() clips with it, not
    // with the extent.
    node->cropRect = rect;
    node->first = _node;
    return Image(std::move(node));
}

Image Image::transformed(const AffineTransform& transform) const {
    if (!_node) {
        return Image();
    }
    auto node = std::make_shared<Node>(Node::Kind::Transform, transform.apply(_node->extent));
    node->transform = transform;
    node->first = _node;
    return Image(std::move(node));
}

Image Image::compositedOver(const Image& base) const {
    if (!_node) {
        return base;
    }
    if (!base._node) {
        return *this;
    }
    const Rect a = _node->extent;
    const Rect b = base._node->extent;
    Rect united;
    // An infinite side is handled apart so that the union stays exactly Rect::infinite().
    if (a.isInfinite() || b.isInfinite()) {
        united = Rect::infinite();
    } else if (a.isEmpty()) {
        united = b;
    } else if (b.isEmpty()) {
        united = a;
    } else {
        const double left = std::min(a.x, b.x);
        const double bottom = std::min(a.y, b.y);
        united = Rect{left, bottom, std::max(a.maxX(), b.maxX()) - left,
                      std::max(a.maxY(), b.maxY()) - bottom};
    }
    auto node = std::make_shared<Node>(Node::Kind::Over, united);
    node->first = _node;
    node->second = base._node;
    return Image(std::move(node));
}

namespace {

// `transform` maps the node's coordinates to those of the root, and `clip` is already in the
// root's.
void flattenNode(const Image::Node& node, const AffineTransform& transform, const Rect& clip,
                 std::vector<Image::Layer>& layers) {
    switch (node.kind) {
        case Image::Node::Kind::PixelBuffer:
        case Image::Node::Kind::Bitmap:
        case Image::Node::Kind::Color: {
            const Rect visible = clip.intersection(transform.apply(node.extent));
            if (!visible.isEmpty()) {
                // The layer gets the node's address and no share in its ownership, so the image
                // must outlive the layers.
                layers.push_back(Image::Layer{&node, transform, visible});
            }
            return;
        }
        case Image::Node::Kind::Crop:
            // The crop rectangle is mapped to the root's coordinates before it narrows the clip,
            // so nested crops can only shrink it.
            flattenNode(*node.first, transform, clip.intersection(transform.apply(node.cropRect)),
                        layers);
            return;
        case Image::Node::Kind::Transform:
            // The node's own transform applies first, then those above it: doubling and then
            // shifting by 10 takes x 3 to 16, the other order to 26.
            flattenNode(*node.first, node.transform.then(transform), clip, layers);
            return;
        case Image::Node::Kind::Over:
            // The base goes first, so the list runs from bottom to top and can be painted in
            // order.
            flattenNode(*node.second, transform, clip, layers);
            flattenNode(*node.first, transform, clip, layers);
            return;
    }
}

}  // namespace

// Appends to `layers` without clearing it; an empty image adds nothing.
void Image::flatten(std::vector<Layer>& layers) const {
    if (_node) {
        flattenNode(*_node, AffineTransform{}, Rect::infinite(), layers);
    }
}

}  // namespace orvane::image
