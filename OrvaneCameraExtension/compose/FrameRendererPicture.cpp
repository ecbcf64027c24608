// Caption frames over the camera picture, straight into the NV12 output: a picture of the frame's
// own size in BGRA, a fitted NV12 picture copied, or the fitted picture itself made the frame with
// the caption bar drawn over it in place (its rows under the bar set aside first).

#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane {

// A picture of the frame's own size needs no canvas: the rows the caption bar does not touch are
// converted straight from it, and only the bar's rows are copied, drawn over and converted.
bool FrameRenderer::drawOverFullSizePicture(video::PixelBuffer& into,
                                            const video::PixelBuffer& picture,
                                            const std::string& captionText) {
    if (!prepareRows()) {
        return false;
    }
    const RowBand band = _cardRows->captionBand;
    const video::PixelBufferLock lock(into, video::PixelBuffer::LockFlags::ReadWrite);
    const uint8_t* pixels = picture.baseAddressOfPlane(0);
    const size_t bytesPerRow = picture.bytesPerRow();
    convertRows(pixels, bytesPerRow, into, RowBand{0, band.top});
    convertRows(pixels + size_t(band.bottom) * bytesPerRow, bytesPerRow, into,
                RowBand{band.bottom, int(into.height())});
    return drawRows(into, band, &picture, captionText);
}

// The picture is already in the frame's format and size: it is copied as it is, and only the
// caption bar's rows are drawn over.
bool FrameRenderer::drawOverFittedPicture(video::PixelBuffer& into,
                                          const video::PixelBuffer& picture,
                                          const video::PixelBuffer& barRows,
                                          const std::string& captionText, PictureRows rows) {
    if (!prepareRows()) {
        return false;
    }
    const RowBand band = _cardRows->captionBand;
    const video::PixelBufferLock lock(into, video::PixelBuffer::LockFlags::ReadWrite);
    if (rows == PictureRows::Copy) {
        copyPictureRows(picture, into, 0, band.top);
        copyPictureRows(picture, into, band.bottom, int(into.height()));
    }
    if (captionText.empty()) {
        copyPictureRows(barRows, into, band.top, band.bottom);
        return true;
    }
    return drawRows(into, band, &barRows, captionText);
}

// The picture is the frame: only the caption bar's rows are drawn, over the picture's own rows
// set aside first, so that a later frame showing this picture still finds them as captured.
bool FrameRenderer::drawInPlace(const video::PixelBufferRef& picture,
                                const std::string& captionText) {
    if (captionText.empty()) {
        _drawnInPlace = picture;
        _barDrawnInPlace = false;
        return true;
    }
    if (!prepareRows()) {
        return false;
    }
    if (!_barRowsSetAside) {
        _barRowsSetAside = video::PixelBuffer::create(size_t(kFrameWidth), size_t(kFrameHeight),
                                                      video::kPixelFormatNV12);
        if (!_barRowsSetAside) {
            return false;
        }
    }
    const RowBand band = _cardRows->captionBand;
    const video::PixelBufferLock lock(*picture, video::PixelBuffer::LockFlags::ReadWrite);
    picture->setContent(nullptr);
    copyPictureRows(*picture, *_barRowsSetAside, band.top, band.bottom);
    // From here on the rows set aside are this picture's, whether or not the bar is drawn.
    _drawnInPlace = picture;
    _barDrawnInPlace = true;
    // Blended over the picture's own rows: the rows beside the bar are left where they are instead
    // of being copied back from the ones just set aside.
    return drawRows(*picture, band, picture.get(), captionText);
}

bool FrameRenderer::wasDrawnInPlace(const video::PixelBufferRef& picture) const {
    // By identity, even once the picture is gone: a buffer handed out again is another picture.
    return picture && !_drawnInPlace.owner_before(picture) && !picture.owner_before(_drawnInPlace);
}

bool FrameRenderer::barRowsSetAsideFor(const video::PixelBufferRef& picture) const {
    return _barDrawnInPlace && wasDrawnInPlace(picture);
}

const video::PixelBuffer& FrameRenderer::barRowsOf(const video::PixelBufferRef& picture) const {
    return barRowsSetAsideFor(picture) ? *_barRowsSetAside : *picture;
}

}  // namespace orvane
