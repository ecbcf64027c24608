// The caption frame's canvas: the camera picture or the dark card with the device name, and the
// caption bar with one line of the newest caption words; and the same drawn straight into the
// NV12 output, row band by row band, where the picture allows.

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane {

namespace {

constexpr draw::Color kDeviceNameColor{0.5, 0.5, 0.55, 1.0};
constexpr draw::Color kCaptionTextColor{1.0, 1.0, 1.0, 0.95};
constexpr draw::Color kCaptionBarColor{0.02, 0.02, 0.04, 0.72};

constexpr double kDeviceNameMinimumX = 24;
constexpr double kTruncationLimitFraction = 0.82;
constexpr double kBarSideMarginTotal = 48;
constexpr double kBarHorizontalInsetTotal = 56;
constexpr double kBarVerticalInsetTotal = 32;
constexpr double kBarBottomFraction = 0.045;
constexpr double kBarCornerRadius = 14;
constexpr double kTextBottomInset = 16;

// The frame the card and the bar are drawn for, and how far beyond the bar and the device name
// their rows reach (glyphs of fallback fonts can rise above the caption font's ascent).
constexpr double kFrameWidth = kCameraWidth;
constexpr double kFrameHeight = kCameraHeight;
constexpr double kRowBandMargin = 24;

// Copies rows [top, bottom) of both planes of an NV12 picture of the frame's size into the frame.
void copyPictureRows(const video::PixelBuffer& picture, video::PixelBuffer& into, int top,
                     int bottom) {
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

}  // namespace

void FrameRenderer::composeBGRA(video::PixelBuffer& into, const std::string& captionText,
                                const video::PixelBufferRef& cameraFrame) {
    const bool drew = drawWebcamFrame(into, cameraFrame);
    if (drew && captionText.empty()) {
        return;
    }

    const video::PixelBufferLock lock(into, video::PixelBuffer::LockFlags::ReadWrite);
    uint8_t* const base = into.baseAddress();
    if (!base) {
        return;
    }
    const int width = int(into.width());
    const int height = int(into.height());
    std::optional<draw::DrawingContext> context =
        draw::DrawingContext::createBitmap(base, width, height, int(into.bytesPerRow()));
    if (!context) {
        return;
    }
    if (!drew) {
        drawCard(*context, width, height);
    }
    if (!captionText.empty()) {
        drawCaptionBar(captionText, *context, width, height);
    }
}

bool FrameRenderer::drawWebcamFrame(video::PixelBuffer& into,
                                    const video::PixelBufferRef& cameraFrame) {
    const std::optional<image::Image> picture = webcamCIImage(cameraFrame);
    if (!picture) {
        return false;
    }
    (void)_ciContext.render(*picture, into, {0, 0, double(into.width()), double(into.height())});
    return true;
}

void FrameRenderer::drawCard(draw::DrawingContext& context, int width, int height) {
    context.setFillColor(kCardColor);
    context.fillRect({0, 0, double(width), double(height)});
    drawCenteredText(kDeviceLocalizedName, context, width, double(height) * 0.5, _largeFont,
                     kDeviceNameColor);
}

// The card's background is one colour, so it is written into the output's planes directly; only
// the rows that the device name and the caption bar cover are drawn in BGRA and converted. A buffer
// that already shows the card (with another caption) gets its caption rows alone drawn again.
bool FrameRenderer::drawCardFrame(video::PixelBuffer& into, const std::string& captionText,
                                  CardBackground background) {
    if (!prepareRows()) {
        return false;
    }
    const CardRows& card = *_cardRows;
    const video::PixelBufferLock lock(into, video::PixelBuffer::LockFlags::ReadWrite);
    bool drawn = true;
    if (background == CardBackground::Paint) {
        // Every new buffer PipeWire hands over is painted once: a row of chroma pairs is made
        // once and copied, rather than each pair written with the plane's size looked up again.
        const size_t width = into.width();
        uint8_t* luma = into.baseAddressOfPlane(0);
        const size_t lumaStride = into.bytesPerRowOfPlane(0);
        const size_t lumaRows = into.heightOfPlane(0);
        for (size_t row = 0; row < lumaRows; ++row) {
            std::memset(luma + row * lumaStride, card.luma, width);
        }
        uint8_t* chroma = into.baseAddressOfPlane(1);
        const size_t chromaStride = into.bytesPerRowOfPlane(1);
        const size_t chromaRows = into.heightOfPlane(1);
        const size_t pairs = into.widthOfPlane(1);
        for (size_t x = 0; chromaRows > 0 && x < pairs; ++x) {
            chroma[2 * x] = card.cb;
            chroma[2 * x + 1] = card.cr;
        }
        for (size_t row = 1; row < chromaRows; ++row) {
            std::memcpy(chroma + row * chromaStride, chroma, 2 * pairs);
        }
        drawn = drawRows(into, card.nameBand, nullptr, "");
    }
    // A card without caption has nothing but background in the caption's rows.
    if (drawn && (background == CardBackground::Kept || !captionText.empty())) {
        drawn = drawRows(into, card.captionBand, nullptr, captionText);
    }
    return drawn;
}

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
        _barRowsSetAside =
            video::PixelBuffer::create(size_t(kFrameWidth), size_t(kFrameHeight),
                                       video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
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

// The bar over nothing, drawn in BGRA in the band's rows and taken into the YUV layer, only when
// the caption line changes: a new camera picture under the same caption reuses it. Only the bar's
// columns, with the band's margin on either side, are drawn and searched for ink.
bool FrameRenderer::prepareBarLayer(RowBand band, const std::string& captionText) {
    const int width = int(kFrameWidth);
    const int height = int(kFrameHeight);
    if (_barLayerLine && _barLayerLine == _captionLine && _barLayerBand.top == band.top &&
        _barLayerBand.bottom == band.bottom && _captionLine->shows(captionText, double(width))) {
        return true;
    }
    _barLayerLine = nullptr;
    uint8_t* const rows = _rowCanvas->baseAddress();
    const size_t bytesPerRow = _rowCanvas->bytesPerRow();
    if (!_rowCanvasClear) {
        std::memset(rows, 0, bytesPerRow * size_t(band.rows()));
    }
    _rowCanvasClear = false;
    const geometry::Rect bar = layOutCaptionBar(captionText, width, height);
    const int left = std::max(0, int(std::floor(bar.x - kRowBandMargin)) & ~1);
    const int right =
        std::min(width, (int(std::ceil(bar.x + bar.width + kRowBandMargin)) + 1) & ~1);
    {
        // The canvas's columns stay the frame's: only [left, right) of each row is drawn on.
        std::optional<draw::DrawingContext> context = draw::DrawingContext::createBitmap(
            rows + size_t(left) * 4, right - left, band.rows(), int(bytesPerRow));
        if (!context) {
            return false;
        }
        context->translate(-double(left), -double(height - band.bottom));
        drawCaptionBar(captionText, *context, width, height);
    }
    _barLayer.assign(rows, bytesPerRow, left, right, band.top, band.rows());
    _barLayerLine = _captionLine;
    _barLayerBand = band;
    // Nothing but the layer's rectangle was drawn on: clearing it leaves the canvas ready for the
    // next caption at a fraction of the cost of clearing every row.
    for (int y = 0; y < _barLayer.height(); ++y) {
        std::memset(rows + size_t(_barLayer.top() - band.top + y) * bytesPerRow +
                        size_t(_barLayer.left()) * 4,
                    0, size_t(_barLayer.width()) * 4);
    }
    _rowCanvasClear = true;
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
    const auto converted =
        video::PixelBuffer::create(2, 2, video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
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

void FrameRenderer::warmUp() {
    if (!prepareRows()) {
        return;
    }
    // One card frame with a caption, into a buffer of its own: fonts opened, the device name laid
    // out and every glyph a caption of Latin text needs rasterised once. The caption line cache is
    // left alone: it belongs to the captions actually shown.
    const auto frame = video::PixelBuffer::create(size_t(kFrameWidth), size_t(kFrameHeight),
                                                  video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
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

void FrameRenderer::drawCenteredText(const std::string& text, draw::DrawingContext& context,
                                     int width, double baselineY, const draw::Font& font,
                                     const draw::Color& color) {
    const bool cached = _centeredLineCache && _centeredLineCache->text() == text &&
                        _centeredLineCache->font().name() == font.name() &&
                        _centeredLineCache->font().size() == font.size() &&
                        _centeredLineCache->color() == color;
    if (!cached) {
        _centeredLineCache = draw::TextLine::create(text, font, color);
    }
    const draw::TextLine& line = *_centeredLineCache;
    const geometry::Rect bounds = line.typographicBounds();
    const double x = std::max((double(width) - bounds.width) * 0.5, kDeviceNameMinimumX);
    context.setTextPosition({x, baselineY});
    context.drawLine(line);
}

CaptionLineRef FrameRenderer::layOutCaption(std::string text, const draw::Font& font,
                                            double frameWidth) {
    // A growing transcript can be a megabyte long; only its end shows, so only a tail of it
    // is laid out, at the cost of a short caption.
    const double limit = kTruncationLimitFraction * frameWidth;
    draw::TextLine line = draw::TextLine::createEnd(text, font, kCaptionTextColor, limit);
    if (line.typographicBounds().width > limit) {
        if (std::optional<draw::TextLine> truncated = line.truncatedAtStart(limit)) {
            line = std::move(*truncated);
        }
    }
    const geometry::Rect bounds = line.typographicBounds();
    return std::make_shared<const CaptionLine>(
        CaptionLine{std::move(text), std::move(line), bounds, frameWidth});
}

// The line is normally the caption store's, laid out when the caption changed; only a text or a
// frame width it was not made for is laid out here.
geometry::Rect FrameRenderer::layOutCaptionBar(const std::string& text, int width, int height) {
    if (!_captionLine || !_captionLine->shows(text, double(width))) {
        _captionLine = layOutCaption(text, _smallFont, double(width));
    }
    const double lineHeight = _smallFont.ascent() + _smallFont.descent();
    const double barWidth = std::min(_captionLine->bounds.width + kBarHorizontalInsetTotal,
                                     double(width) - kBarSideMarginTotal);
    return {(double(width) - barWidth) * 0.5, double(height) * kBarBottomFraction, barWidth,
            lineHeight + kBarVerticalInsetTotal};
}

void FrameRenderer::drawCaptionBar(const std::string& text, draw::DrawingContext& context,
                                   int width, int height) {
    const geometry::Rect bar = layOutCaptionBar(text, width, height);
    const geometry::Rect& bounds = _captionLine->bounds;

    context.setFillColor(kCaptionBarColor);
    context.addRoundedRect(bar, kBarCornerRadius, kBarCornerRadius);
    context.fillPath();

    context.setTextPosition({bar.x + (bar.width - bounds.width) * 0.5,
                             bar.y + kTextBottomInset + _smallFont.descent()});
    context.drawLine(_captionLine->line);
}

}  // namespace orvane
