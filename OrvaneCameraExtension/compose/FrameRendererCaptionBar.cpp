// The caption bar: one line of the newest caption words, cut at its beginning, in a translucent
// rounded bar near the bottom edge; laid out once per caption, and kept as a YUV layer for the
// pictures of a YUV camera.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"

namespace orvane {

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

}  // namespace orvane
