// The caption frame's canvas: the camera picture or the dark card with the device name, and the
// caption bar with one line of the newest caption words.

#include <algorithm>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/util/UnicodeText.h"

namespace orvane {

namespace {

// Builds a caption frame in one pixel buffer, back to front. composeBGRA() first lets
// drawWebcamFrame() render the camera picture through the image context, then locks the buffer and
// draws the remaining layers on its bytes with a bitmap context. Without a picture those layers
// start with a full card and the device name; with caption text they end with the bar. The two
// text methods each keep their last laid-out line in a member, so repeated frames with the same
// text skip layout, and calls must not overlap.
constexpr draw::Color kCardColor{0.04, 0.04, 0.06, 1.0};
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

}  // namespace

void OrvaneCameraExtensionDeviceSource::composeBGRA(video::PixelBuffer& into,
                                                    const std::string& captionText) {
    const bool drew = drawWebcamFrame(into);
    // With the picture in place and no caption there is nothing left to draw, so the buffer is
    // never locked for direct access.
    if (drew && captionText.empty()) {
        return;
    }

    into.lockBaseAddress(video::PixelBuffer::LockFlags::ReadWrite);
    uint8_t* const base = into.baseAddress();
    if (!base) {
        into.unlockBaseAddress(video::PixelBuffer::LockFlags::ReadWrite);
        return;
    }
    const int width = int(into.width());
    const int height = int(into.height());
    {
        // The inner scope destroys the drawing context before the buffer is unlocked, so the
        // context never outlives the access to `base`.
        std::optional<draw::DrawingContext> context =
            draw::DrawingContext::createBitmap(base, width, height, int(into.bytesPerRow()));
        if (context) {
            if (!drew) {
                context->setFillColor(kCardColor);
                // The fill covers the whole buffer because the canvas is reused and may still hold
                // an earlier frame.
                context->fillRect({0, 0, double(width), double(height)});
                drawCenteredText(kDeviceLocalizedName, *context, width, double(height) * 0.5,
                                 _largeFont, kDeviceNameColor);
            }
            if (!captionText.empty()) {
                drawCaptionBar(captionText, *context, width, height);
            }
        }
    }
    into.unlockBaseAddress(video::PixelBuffer::LockFlags::ReadWrite);
}

// The result says whether a fresh picture was available, which is how composeBGRA() chooses
// between picture and card.
bool OrvaneCameraExtensionDeviceSource::drawWebcamFrame(video::PixelBuffer& into) {
    const std::optional<image::Image> picture = webcamCIImage();
    if (!picture) {
        return false;
    }
    (void)_ciContext.render(*picture, into, {0, 0, double(into.width()), double(into.height())});
    return true;
}

void OrvaneCameraExtensionDeviceSource::drawCenteredText(const std::string& text,
                                                         draw::DrawingContext& context, int width,
                                                         double baselineY, const draw::Font& font,
                                                         const draw::Color& color) {
    // One line is remembered, and it is reused while text, font name, font size and colour all
    // match; a change in any of them lays the text out again.
    const bool cached = _centeredLineCache && _centeredLineCache->text() == text &&
                        _centeredLineCache->font().name() == font.name() &&
                        _centeredLineCache->font().size() == font.size() &&
                        _centeredLineCache->color() == color;
    if (!cached) {
        _centeredLineCache = draw::TextLine::create(text, font, color);
    }
    const draw::TextLine& line = *_centeredLineCache;
    const geometry::Rect bounds = line.typographicBounds();
    // Text 300 wide on a 1280 canvas starts at 490. Text 1260 wide would start at 10, so it is
    // moved to 24 and runs off the right side instead.
    const double x = std::max((double(width) - bounds.width) * 0.5, kDeviceNameMinimumX);
    context.setTextPosition({x, baselineY});
    context.drawLine(line);
}

void OrvaneCameraExtensionDeviceSource::drawCaptionBar(const std::string& text,
                                                       draw::DrawingContext& context, int width,
                                                       int height) {
    // Text is the whole cache key, so reuse relies on the canvas width and _smallFont staying the
    // same between calls.
    if (!_captionLineCache || !canonicallyEquivalent(_captionLineCache->text, text)) {
        // A growing transcript can be a megabyte long; only its end shows, so only a tail of it
        // is laid out, at the cost of a short caption.
        const double limit = kTruncationLimitFraction * double(width);
        draw::TextLine line = draw::TextLine::createEnd(text, _smallFont, kCaptionTextColor, limit);
        if (line.typographicBounds().width > limit) {
            // If no truncated line can be made, the longer one is kept and drawn.
            if (std::optional<draw::TextLine> truncated = line.truncatedAtStart(limit)) {
                line = std::move(*truncated);
            }
        }
        // Measured after truncation, and before the line is moved into the cache, so the bar is
        // sized for the text actually drawn.
        const geometry::Rect bounds = line.typographicBounds();
        _captionLineCache.emplace(CaptionLineCache{text, std::move(line), bounds});
    }
    const draw::TextLine& line = _captionLineCache->line;
    const geometry::Rect& bounds = _captionLineCache->bounds;

    const double lineHeight = _smallFont.ascent() + _smallFont.descent();
    // At width 1280 the text limit is 1049.6, giving a bar of at most 1105.6 for a line within it,
    // below the cap of 1232. The cap takes effect for such lines on canvases narrower than about
    // 578.
    const double barWidth =
        std::min(bounds.width + kBarHorizontalInsetTotal, double(width) - kBarSideMarginTotal);
    const double barHeight = lineHeight + kBarVerticalInsetTotal;
    const double barX = (double(width) - barWidth) * 0.5;
    const double barY = double(height) * kBarBottomFraction;

    context.setFillColor(kCaptionBarColor);
    context.addRoundedRect({barX, barY, barWidth, barHeight}, kBarCornerRadius, kBarCornerRadius);
    context.fillPath();

    // The position is that of the baseline, so the descent is added to keep the lowest strokes 16
    // above the bar's lower edge.
    context.setTextPosition(
        {barX + (barWidth - bounds.width) * 0.5, barY + kTextBottomInset + _smallFont.descent()});
    context.drawLine(line);
}

}  // namespace orvane
