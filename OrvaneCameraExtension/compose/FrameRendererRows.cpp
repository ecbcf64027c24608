// Caption frames band by band of rows: the caption bar's rows and the device name's are drawn in
// BGRA in the row canvas, over the picture's same rows or the card, and converted into the NV12
// output; the rest of the frame never passes through BGRA.

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>

#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "platform/video/FourCharCode.h"

namespace orvane {

// The caption bar's rows and the device name's rows, with a margin for glyphs of fallback fonts
// that reach beyond the caption font, rounded out to even rows; the row canvas for the larger;
// and the card colour as the NV12 conversion gives it.
bool FrameRenderer::prepareRows() {
    if (_cardRows && _rowCanvas) {
        return true;
    }
    const auto band = [](double top, double bottom) {
        const int first = std::max(0, int(std::floor(top - kRowBandMargin)) & ~1);
        const int last =
            std::min(int(kFrameHeight), (int(std::ceil(bottom + kRowBandMargin)) + 1) & ~1);
        return RowBand{first, last};
    };
    const double frameHeight = kFrameHeight;
    const double barBottom = frameHeight * kBarBottomFraction;
    const double barHeight = _smallFont.ascent() + _smallFont.descent() + kBarVerticalInsetTotal;
    const double nameBaseline = frameHeight * 0.5;
    CardRows card;
    card.captionBand = band(frameHeight - (barBottom + barHeight), frameHeight - barBottom);
    card.nameBand = band(frameHeight - (nameBaseline + _largeFont.ascent()),
                         frameHeight - (nameBaseline - _largeFont.descent()));

    // Two rows of the card colour, converted as any card row is.
    const auto sample = video::PixelBuffer::create(2, 2, video::kPixelFormat32BGRA);
    const auto converted = video::PixelBuffer::create(2, 2, video::kPixelFormatNV12);
    if (!sample || !converted) {
        return false;
    }
    {
        std::optional<draw::DrawingContext> context = draw::DrawingContext::createBitmap(
            sample->baseAddress(), 2, 2, int(sample->bytesPerRow()));
        if (!context) {
            return false;
        }
        context->setFillColor(kCardColor);
        context->fillRect({0, 0, 2, 2});
    }
    libyuv::ARGBToNV12(sample->baseAddress(), int(sample->bytesPerRow()),
                       converted->baseAddressOfPlane(0), int(converted->bytesPerRowOfPlane(0)),
                       converted->baseAddressOfPlane(1), int(converted->bytesPerRowOfPlane(1)), 2,
                       2);
    card.luma = converted->baseAddressOfPlane(0)[0];
    card.cb = converted->baseAddressOfPlane(1)[0];
    card.cr = converted->baseAddressOfPlane(1)[1];

    const int canvasRows = std::max(card.captionBand.rows(), card.nameBand.rows());
    _rowCanvas = video::PixelBuffer::create(size_t(kFrameWidth), size_t(std::max(canvasRows, 2)),
                                            video::kPixelFormat32BGRA);
    if (!_rowCanvas) {
        return false;
    }
    _cardRows = card;
    return true;
}

// Draws rows [band.top, band.bottom) of a caption frame in the row canvas, in the whole frame's
// coordinates, over the picture's same rows or else the card, and converts them into the output.
// Over a YUV camera's picture (NV12 of the frame's size) the bar goes in as a YUV layer instead:
// the picture's rows never pass through BGRA.
bool FrameRenderer::drawRows(video::PixelBuffer& into, RowBand band,
                             const video::PixelBuffer* picture, const std::string& captionText) {
    if (band.rows() <= 0) {
        return true;
    }
    if (picture && picture->pixelFormat() != video::kPixelFormat32BGRA) {
        if (captionText.empty()) {
            copyPictureRows(*picture, into, band.top, band.bottom);
            return true;
        }
        if (!prepareBarLayer(band, captionText)) {
            return false;
        }
        _barLayer.drawOver(*picture, into, band.top, band.bottom);
        return true;
    }
    const int width = int(into.width());
    const int height = int(into.height());
    uint8_t* const rows = _rowCanvas->baseAddress();
    const size_t bytesPerRow = _rowCanvas->bytesPerRow();
    _rowCanvasClear = false;
    {
        std::optional<draw::DrawingContext> context =
            draw::DrawingContext::createBitmap(rows, width, band.rows(), int(bytesPerRow));
        if (!context) {
            return false;
        }
        // Whole-pixel shift: every shape and glyph lands on the same pixels as in a full canvas.
        context->translate(0, -double(height - band.bottom));
        if (picture) {
            libyuv::ARGBCopy(
                picture->baseAddressOfPlane(0) + size_t(band.top) * picture->bytesPerRow(),
                int(picture->bytesPerRow()), rows, int(bytesPerRow), width, band.rows());
        } else {
            drawCard(*context, width, height);
        }
        if (!captionText.empty()) {
            drawCaptionBar(captionText, *context, width, height);
        }
    }
    convertRows(rows, bytesPerRow, into, band);
    return true;
}

// BGRA rows into the same rows of the NV12 output. Bands start on even rows, so each pair of rows
// shares its chroma row exactly as in a conversion of the whole frame.
void FrameRenderer::convertRows(const uint8_t* bgra, size_t bytesPerRow, video::PixelBuffer& into,
                                RowBand band) {
    if (band.rows() <= 0) {
        return;
    }
    libyuv::ARGBToNV12(
        bgra, int(bytesPerRow),
        into.baseAddressOfPlane(0) + size_t(band.top) * into.bytesPerRowOfPlane(0),
        int(into.bytesPerRowOfPlane(0)),
        into.baseAddressOfPlane(1) + size_t(band.top / 2) * into.bytesPerRowOfPlane(1),
        int(into.bytesPerRowOfPlane(1)), int(into.width()), band.rows());
}

void FrameRenderer::copyPictureRows(const video::PixelBuffer& picture, video::PixelBuffer& into,
                                    int top, int bottom) {
    if (bottom <= top) {
        return;
    }
    for (size_t plane = 0; plane < 2; ++plane) {
        const size_t first = size_t(top) >> plane;
        const size_t rows = size_t(bottom - top) >> plane;
        libyuv::CopyPlane(
            picture.baseAddressOfPlane(plane) + first * picture.bytesPerRowOfPlane(plane),
            int(picture.bytesPerRowOfPlane(plane)),
            into.baseAddressOfPlane(plane) + first * into.bytesPerRowOfPlane(plane),
            int(into.bytesPerRowOfPlane(plane)), int(into.width()), int(rows));
    }
}

}  // namespace orvane
