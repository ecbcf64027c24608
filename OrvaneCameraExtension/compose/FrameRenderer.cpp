// Frame composition: choosing each frame's composition, sending a frame the buffer already holds
// as it is, fitting the camera picture to the frame and placing the overlay image. How each
// caption frame is drawn lies beside it: over the camera picture (FrameRendererPicture.cpp), on
// the card (FrameRendererCard.cpp), through the BGRA canvas (FrameRendererCanvas.cpp), band by
// band of rows (FrameRendererRows.cpp), and the caption bar itself (FrameRendererCaptionBar.cpp).

#include <libyuv/convert_argb.h>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "OrvaneCameraExtension/compose/FrameScene.h"
#include "platform/draw/DrawingContext.h"
#include "platform/video/FourCharCode.h"

namespace orvane {

FrameRenderer::FrameRenderer()
    : _largeFont(draw::Font::create("Helvetica Neue,Helvetica:bold", 44)),
      _smallFont(draw::Font::create("Helvetica Neue,Helvetica:bold", 30)) {}

void FrameRenderer::warmUp() {
    if (!prepareRows()) {
        return;
    }
    // One card frame with a caption, into a buffer of its own: fonts opened, the device name laid
    // out and every glyph a caption of Latin text needs rasterised once. The caption line cache is
    // left alone: it belongs to the captions actually shown.
    const auto frame = video::PixelBuffer::create(size_t(kFrameWidth), size_t(kFrameHeight),
                                                  video::kPixelFormatNV12);
    if (!frame) {
        return;
    }
    (void)drawCardFrame(*frame, "", CardBackground::Paint);
    const draw::TextLine sample = draw::TextLine::create(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 .,;:!?'\"-()…",
        _smallFont, kCaptionTextColor);
    std::optional<draw::DrawingContext> context = draw::DrawingContext::createBitmap(
        _rowCanvas->baseAddress(), int(_rowCanvas->width()), int(_rowCanvas->height()),
        int(_rowCanvas->bytesPerRow()));
    _rowCanvasClear = false;
    if (context) {
        context->setTextPosition({0, _smallFont.descent()});
        context->drawLine(sample);
    }
}

FrameRenderer::WantedScene FrameRenderer::wantedScene(const CaptionSnapshot& snapshot, bool camera,
                                                      uint64_t cameraSerial) {
    static const std::string noText;
    WantedScene wanted;
    wanted.overlayFrame = snapshot.caption && snapshot.caption->active && snapshot.overlayImage;
    wanted.captionText = &noText;
    if (!wanted.overlayFrame && snapshot.line) {
        // Laid out when the caption changed: the frame only swaps the finished line in.
        _captionLine = snapshot.line;
        wanted.captionText = &snapshot.line->text;
    } else if (!wanted.overlayFrame && snapshot.caption && snapshot.caption->active) {
        wanted.captionText =
            snapshot.caption->text.empty() ? &snapshot.previous : &snapshot.caption->text;
    }
    wanted.cameraFrame = camera ? cameraSerial : 0;
    return wanted;
}

std::shared_ptr<FrameScene> FrameRenderer::sceneFor(const WantedScene& wanted,
                                                    const CaptionSnapshot& snapshot) {
    auto scene = std::make_shared<FrameScene>();
    scene->overlayFrame = wanted.overlayFrame;
    scene->cameraFrame = wanted.cameraFrame;
    // The line's text is shared, not copied: a caption can be a megabyte long. (The line holds
    // no image, so a buffer keeps no old overlay alive through it.)
    if (snapshot.line && wanted.captionText == &snapshot.line->text) {
        scene->captionText = std::shared_ptr<const std::string>(snapshot.line, wanted.captionText);
    } else if (!wanted.captionText->empty()) {
        scene->captionText = std::make_shared<const std::string>(*wanted.captionText);
    }
    scene->overlayImage = wanted.overlayFrame ? snapshot.overlayImage : nullptr;
    return scene;
}

void FrameRenderer::render(video::PixelBuffer& into, const CaptionSnapshot& snapshot,
                           const video::PixelBufferRef& camera, uint64_t cameraSerial) {
    const geometry::Rect bounds{0, 0, double(into.width()), double(into.height())};
    const WantedScene wanted = wantedScene(snapshot, camera != nullptr, cameraSerial);
    const std::string& captionText = *wanted.captionText;

    // A buffer the pool hands back may already show this very frame: then it goes out as it is.
    const std::shared_ptr<const video::PixelBuffer::Content> heldContent = into.content();
    const auto* held = dynamic_cast<const FrameScene*>(heldContent.get());
    if (held &&
        held->sameAs(wanted.overlayFrame, wanted.cameraFrame, captionText, snapshot.overlayImage)) {
        return;
    }
    // Until the new picture is complete the buffer shows nothing it could be trusted with.
    into.setContent(nullptr);
    std::shared_ptr<FrameScene> scene = sceneFor(wanted, snapshot);

    bool drawn = false;
    if (scene->overlayFrame) {
        std::optional<image::Image> base = fittedWebcamImage(camera);
        if (!base) {
            base = image::Image::fromColor(kCardColor).cropped({0, 0, kFrameWidth, kFrameHeight});
        }
        const image::Image composed = compositeOverlay(snapshot.overlayImage, *base);
        drawn = _imageContext.render(composed, into, bounds);
    } else {
        drawn = drawCaptionFrame(into, camera, wanted.cameraFrame, captionText, held);
    }
    if (drawn) {
        into.setContent(std::move(scene));
    }
}

video::PixelBufferRef FrameRenderer::renderFrame(video::PixelBufferPool& pool,
                                                 const video::PixelBufferPoolAuxAttributes& request,
                                                 const CaptionSnapshot& snapshot,
                                                 const video::PixelBufferRef& camera,
                                                 uint64_t cameraSerial) {
    if (camera && isFittedPicture(*camera) && !wasDrawnInPlace(camera) &&
        pool.isHandedOut(*camera)) {
        const WantedScene wanted = wantedScene(snapshot, true, cameraSerial);
        // Only a caption frame is the picture with rows drawn over; an overlay frame is drawn anew.
        if (!wanted.overlayFrame && drawInPlace(camera, *wanted.captionText)) {
            camera->setContent(sceneFor(wanted, snapshot));
            return camera;
        }
    }
    auto [status, buffer] = pool.createPixelBuffer(request);
    if (status != video::PoolStatus::Success || !buffer) {
        return nullptr;
    }
    render(*buffer, snapshot, camera, cameraSerial);
    return buffer;
}

bool FrameRenderer::drawCaptionFrame(video::PixelBuffer& into,
                                     const video::PixelBufferRef& cameraFrame,
                                     uint64_t cameraSerial, const std::string& captionText,
                                     const FrameScene* held) {
    const geometry::Rect bounds{0, 0, double(into.width()), double(into.height())};
    const bool fullSizeOutput = into.width() == size_t(kFrameWidth) &&
                                into.height() == size_t(kFrameHeight) &&
                                into.pixelFormat() == video::kPixelFormatNV12;
    if (cameraFrame && fullSizeOutput && isFittedPicture(*cameraFrame)) {
        // A buffer that already shows this very picture (under another caption) keeps it.
        const bool pictureShown = held && !held->overlayFrame && held->cameraFrame == cameraSerial;
        return drawOverFittedPicture(into, *cameraFrame, barRowsOf(cameraFrame), captionText,
                                     pictureShown ? PictureRows::Kept : PictureRows::Copy);
    }
    const std::optional<image::Image> picture = fittedWebcamImage(cameraFrame);
    if (!picture && fullSizeOutput) {
        return drawCardFrame(
            into, captionText,
            held && held->showsCard() ? CardBackground::Kept : CardBackground::Paint);
    }
    if (picture && captionText.empty()) {
        // The picture alone: converted (or scaled and converted) straight into the output.
        return _imageContext.render(*picture, into, bounds);
    }
    if (picture && fullSizeOutput && cameraFrame->width() == size_t(kFrameWidth) &&
        cameraFrame->height() == size_t(kFrameHeight) &&
        cameraFrame->pixelFormat() == video::kPixelFormat32BGRA &&
        drawOverFullSizePicture(into, *cameraFrame, captionText)) {
        return true;
    }
    const video::PixelBufferRef canvas = bgraScratchBuffer();
    if (!canvas) {
        return false;
    }
    composeBGRA(*canvas, captionText, cameraFrame);
    return _imageContext.render(image::Image::fromPixelBuffer(canvas), into, bounds);
}

bool FrameRenderer::isFittedPicture(const video::PixelBuffer& picture) {
    return picture.pixelFormat() == video::kPixelFormatNV12 &&
           picture.width() == size_t(kFrameWidth) && picture.height() == size_t(kFrameHeight);
}

video::PixelBufferRef FrameRenderer::bgraPicture(const video::PixelBufferRef& picture) {
    if (picture->pixelFormat() == video::kPixelFormat32BGRA) {
        return picture;
    }
    if (picture->pixelFormat() != video::kPixelFormatNV12) {
        return nullptr;
    }
    if (!_pictureBgra || _pictureBgra->width() != picture->width() ||
        _pictureBgra->height() != picture->height()) {
        _pictureBgra = video::PixelBuffer::create(picture->width(), picture->height(),
                                                  video::kPixelFormat32BGRA);
        if (!_pictureBgra) {
            return nullptr;
        }
    }
    libyuv::NV12ToARGB(picture->baseAddressOfPlane(0), int(picture->bytesPerRowOfPlane(0)),
                       picture->baseAddressOfPlane(1), int(picture->bytesPerRowOfPlane(1)),
                       _pictureBgra->baseAddress(), int(_pictureBgra->bytesPerRow()),
                       int(picture->width()), int(picture->height()));
    if (barRowsSetAsideFor(picture)) {
        // A frame drew the caption bar over this picture in place: its rows as captured.
        const RowBand band = _cardRows->captionBand;
        const video::PixelBuffer& rows = *_barRowsSetAside;
        libyuv::NV12ToARGB(
            rows.baseAddressOfPlane(0) + size_t(band.top) * rows.bytesPerRowOfPlane(0),
            int(rows.bytesPerRowOfPlane(0)),
            rows.baseAddressOfPlane(1) + size_t(band.top / 2) * rows.bytesPerRowOfPlane(1),
            int(rows.bytesPerRowOfPlane(1)),
            _pictureBgra->baseAddress() + size_t(band.top) * _pictureBgra->bytesPerRow(),
            int(_pictureBgra->bytesPerRow()), int(picture->width()), band.rows());
    }
    return _pictureBgra;
}

std::optional<image::Image> FrameRenderer::fittedWebcamImage(video::PixelBufferRef frame) {
    if (!frame) {
        return std::nullopt;
    }
    // An NV12 picture (a YUV camera's, already fitted) is composed with other layers in BGRA.
    frame = bgraPicture(frame);
    if (!frame) {
        return std::nullopt;
    }
    const image::Image picture = image::Image::fromPixelBuffer(std::move(frame));
    const geometry::Rect extent = picture.extent();
    if (extent.isEmpty()) {
        return std::nullopt;
    }
    // Aspect fill: the picture covers the whole canvas and overflows it on one axis.
    const double scaleX = kFrameWidth / extent.width;
    const double scaleY = kFrameHeight / extent.height;
    const double scale = scaleX > scaleY ? scaleX : scaleY;
    const image::Image scaled = picture.transformed(image::AffineTransform::makeScale(scale));
    const geometry::Rect placed = scaled.extent();
    return scaled.transformed(
        image::AffineTransform::makeTranslation((kFrameWidth - placed.width) * 0.5 - placed.x,
                                                (kFrameHeight - placed.height) * 0.5 - placed.y));
}

image::Image FrameRenderer::compositeOverlay(const image::BitmapImageRef& overlay,
                                             const image::Image& base) {
    const image::Image picture = image::Image::fromBitmap(overlay);
    const double width = picture.extent().width;
    if (!(width > 0)) {
        return base;
    }
    return picture.transformed(image::AffineTransform::makeScale(kOverlayWidth / width))
        .transformed(image::AffineTransform::makeTranslation(kOverlayOrigin.x, kOverlayOrigin.y))
        .compositedOver(base);
}

}  // namespace orvane
