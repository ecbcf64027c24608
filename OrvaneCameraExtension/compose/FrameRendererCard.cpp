// The dark card with the device name, shown while no camera picture is fresh: painted straight
// into the NV12 output, with only the device name's and the caption's rows drawn in BGRA.

#include <algorithm>
#include <cstring>

#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane {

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

}  // namespace orvane
