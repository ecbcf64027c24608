// Caption frames no quicker way serves (a camera picture of another size or format under a
// caption): drawn whole in the BGRA scratch canvas, which is then converted into the output.

#include "OrvaneCameraExtension/compose/FrameLayout.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/PixelBufferLock.h"

namespace orvane {

// Made on the first call and kept for later frames. A failed creation leaves the member null, so
// the caller gets null and the next call tries again. The pixels of the previous frame stay in it
// until they are drawn over.
video::PixelBufferRef FrameRenderer::bgraScratchBuffer() {
    if (!_bgraScratch) {
        _bgraScratch = video::PixelBuffer::create(size_t(kFrameWidth), size_t(kFrameHeight),
                                                  video::kPixelFormat32BGRA);
    }
    return _bgraScratch;
}

void FrameRenderer::composeBGRA(video::PixelBuffer& into, const std::string& captionText,
                                const video::PixelBufferRef& cameraFrame) {
    const bool drew = drawWebcamFrame(into, cameraFrame);
    // A picture without a caption is already the whole frame, so the buffer is not locked or drawn
    // on again.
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
    // Draws directly in the buffer's own memory, so the lock must outlive the context; the stride
    // is passed because rows may be longer than width * 4 bytes.
    std::optional<draw::DrawingContext> context =
        draw::DrawingContext::createBitmap(base, width, height, int(into.bytesPerRow()));
    if (!context) {
        return;
    }
    // The card fills the whole canvas, covering what an earlier frame left there, so it has to
    // come before the translucent caption bar.
    if (!drew) {
        drawCard(*context, width, height);
    }
    if (!captionText.empty()) {
        drawCaptionBar(captionText, *context, width, height);
    }
}

// Returns false, with nothing written to the buffer, when there is no fitted picture; composeBGRA
// then draws the card instead.
bool FrameRenderer::drawWebcamFrame(video::PixelBuffer& into,
                                    const video::PixelBufferRef& cameraFrame) {
    const std::optional<image::Image> picture = fittedWebcamImage(cameraFrame);
    if (!picture) {
        return false;
    }
    (void)_imageContext.render(*picture, into, {0, 0, double(into.width()), double(into.height())});
    return true;
}

}  // namespace orvane
