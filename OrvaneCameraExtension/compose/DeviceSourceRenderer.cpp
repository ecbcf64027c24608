// Frame composition: choosing each frame's composition, fitting the camera picture to the frame,
// placing the overlay image, and the BGRA scratch canvas of caption frames.

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"

namespace orvane {

namespace {

// Draws one output frame from a caption snapshot and the latest camera picture. An active caption
// with an overlay image is composed as an image over the picture or a plain card and rendered
// straight to the output; otherwise the text is chosen here, composeBGRA() draws it on a kept
// scratch canvas, and that canvas is rendered to the output. Both paths get the picture from
// webcamCIImage(), which fits it to the canvas and yields nothing once the frame is stale. The
// scratch canvas is shared by successive frames without a lock, so render() calls must not
// overlap.
constexpr double kCanvasWidth = 1280;
constexpr double kCanvasHeight = 720;
constexpr draw::Color kBackgroundColor{0.04, 0.04, 0.06, 1.0};
constexpr double kCameraFreshnessLimitSeconds = 0.5;
constexpr double kOverlayWidth = 793.6;
constexpr geometry::Point kOverlayOrigin{243.2, 32.4};

}  // namespace

void OrvaneCameraExtensionDeviceSource::render(video::PixelBuffer& into) {
    const geometry::Rect bounds{0, 0, double(into.width()), double(into.height())};

    // The caption store's lock is taken and released here, before _frameLock is ever touched.
    const CaptionSnapshot snapshot = _captions->snapshot();

    // The overlay wins over text: when it is present, no caption bar is drawn.
    if (snapshot.caption && snapshot.caption->active && snapshot.overlayImage) {
        std::optional<image::Image> base = webcamCIImage();
        if (!base) {
            base = image::Image::fromColor(kBackgroundColor)
                       .cropped({0, 0, kCanvasWidth, kCanvasHeight});
        }
        const image::Image composed = compositeOverlay(snapshot.overlayImage, *base);
        (void)_ciContext.render(composed, into, bounds);
        return;
    }

    const std::string noText;
    // An active caption whose text is still empty shows the previous text, so the bar does not
    // blink out between captions. An inactive one shows none, whatever `previous` holds.
    const std::string* captionText = &snapshot.previous;
    if (!snapshot.caption || !snapshot.caption->active) {
        captionText = &noText;
    } else if (!snapshot.caption->text.empty()) {
        captionText = &snapshot.caption->text;
    }

    // Without a canvas the output buffer is left as it was.
    const video::PixelBufferRef canvas = bgraScratchBuffer();
    if (!canvas) {
        return;
    }
    composeBGRA(*canvas, *captionText);
    (void)_ciContext.render(image::Image::fromPixelBuffer(canvas), into, bounds);
}

video::PixelBufferRef OrvaneCameraExtensionDeviceSource::bgraScratchBuffer() {
    // A failed creation leaves the member null, so the next frame tries again.
    if (!_bgraScratch) {
        _bgraScratch = video::PixelBuffer::create(size_t(kCanvasWidth), size_t(kCanvasHeight),
                                                  video::kPixelFormat32BGRA);
    }
    return _bgraScratch;
}

video::PixelBufferRef OrvaneCameraExtensionDeviceSource::currentWebcamFrame() {
    MutexLocker guard(_frameLock);
    // A frame exactly 0.5 seconds old already counts as stale. The returned reference keeps the
    // buffer alive after the lock is released.
    if (!_latestFrame ||
        video::currentMediaTime() - _latestFrameAt >= kCameraFreshnessLimitSeconds) {
        return nullptr;
    }
    return _latestFrame;
}

std::optional<image::Image> OrvaneCameraExtensionDeviceSource::webcamCIImage() {
    video::PixelBufferRef frame = currentWebcamFrame();
    if (!frame) {
        return std::nullopt;
    }
    const image::Image picture = image::Image::fromPixelBuffer(std::move(frame));
    const geometry::Rect extent = picture.extent();
    if (extent.isEmpty()) {
        return std::nullopt;
    }
    // Aspect fill: the picture covers the whole canvas and overflows it on one axis.
    const double scaleX = kCanvasWidth / extent.width;
    const double scaleY = kCanvasHeight / extent.height;
    // The larger factor wins: a 640x480 picture has factors 2 and 1.5, becomes 1280x960, and is
    // shifted by -120 vertically to centre it.
    const double scale = scaleX > scaleY ? scaleX : scaleY;
    const image::Image scaled = picture.transformed(image::AffineTransform::makeScale(scale));
    // The origin is read after scaling and subtracted below, so a picture whose extent does not
    // start at zero is centred too.
    const geometry::Rect placed = scaled.extent();
    return scaled.transformed(
        image::AffineTransform::makeTranslation((kCanvasWidth - placed.width) * 0.5 - placed.x,
                                                (kCanvasHeight - placed.height) * 0.5 - placed.y));
}

image::Image OrvaneCameraExtensionDeviceSource::compositeOverlay(
    const image::BitmapImageRef& overlay, const image::Image& base) {
    const image::Image picture = image::Image::fromBitmap(overlay);
    const double width = picture.extent().width;
    // Written as a negation so that a NaN width is also turned away before the division below.
    if (!(width > 0)) {
        return base;
    }
    // One factor for both axes keeps the overlay's proportions: 1587.2 wide is halved to 793.6,
    // which from x 243.2 leaves equal side margins on the 1280 canvas.
    return picture.transformed(image::AffineTransform::makeScale(kOverlayWidth / width))
        .transformed(image::AffineTransform::makeTranslation(kOverlayOrigin.x, kOverlayOrigin.y))
        .compositedOver(base);
}

}  // namespace orvane
