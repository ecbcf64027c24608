#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneCameraExtension/captions/CaptionLine.h"
#include "OrvaneCameraExtension/compose/CaptionBarLayer.h"
#include "platform/draw/DrawingContext.h"
#include "platform/draw/Font.h"
#include "platform/draw/TextLine.h"
#include "platform/image/BitmapImage.h"
#include "platform/image/Image.h"
#include "platform/image/ImageContext.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane {

struct CaptionSnapshot;
struct FrameScene;

// Draws the camera's frames: chooses each frame's composition from the caption state and the
// camera picture it is given, and composes it into the output buffer, straight into the NV12
// planes where it can and through a BGRA canvas where it must. It owns everything drawing keeps
// between frames: the two fonts, the image context, the scratch canvas, the row canvas and the
// card's colours, the NV12 picture in BGRA, the caption bar as a YUV layer, and the last caption
// line and device-name line laid out. Where the pictures come from (the latest-frame store, the
// caption store) is the device source's business.
//
// Threads: made anywhere; everything else on one thread at a time (the device source's timer
// queue), except layOutCaption(), which any thread may call.
class FrameRenderer {
  public:
    FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // One frame into `into` (the pool's NV12 buffer): an overlay frame or a caption frame, as the
    // snapshot decides, over `camera` (none: the dark card), the picture the latest-frame store
    // gave serial `cameraSerial`. A buffer that already shows this scene is left as it is.
    void render(video::PixelBuffer& into, const CaptionSnapshot& snapshot,
                const video::PixelBufferRef& camera, uint64_t cameraSerial);
    // The frame to send for the same: `camera` itself, with the caption drawn over it in place,
    // when it is a fitted picture in a buffer `pool` handed out (capture draws pictures there) and
    // no frame has been drawn in it yet; otherwise a buffer of `pool` taken with `request` and
    // drawn as render() draws. None when the pool has no buffer to give.
    //
    // The first frame to show a picture thus costs no copy of it. The picture's rows under the bar
    // are set aside first, so that any later frame showing the same picture (a camera slower than
    // the frame clock, a caption that changes in between) is drawn from the picture as captured.
    // Once sent, the picture is never written again: the pool serves it to nobody until the
    // latest-frame store and the consumer have both let go of it.
    video::PixelBufferRef renderFrame(video::PixelBufferPool& pool,
                                      const video::PixelBufferPoolAuxAttributes& request,
                                      const CaptionSnapshot& snapshot,
                                      const video::PixelBufferRef& camera, uint64_t cameraSerial);

    // Fonts laid out, glyphs rasterised, row canvas and card colours made: what the first frame
    // would otherwise pay for.
    void warmUp();

    // The BGRA scratch canvas of caption frames, made on first need and kept; none when it cannot
    // be made.
    video::PixelBufferRef bgraScratchBuffer();
    // The camera picture fitted to the canvas (aspect fill, centred); none without a picture. It
    // is the image context's image, not yet pixels.
    std::optional<image::Image> fittedWebcamImage(video::PixelBufferRef frame);
    // The overlay image scaled and placed at its fixed spot over `base`.
    image::Image compositeOverlay(const image::BitmapImageRef& overlay, const image::Image& base);

    // The caption frame's canvas: `cameraFrame` (or the card with the device name) and, with
    // text, the caption bar.
    void composeBGRA(video::PixelBuffer& into, const std::string& captionText,
                     const video::PixelBufferRef& cameraFrame);
    // `cameraFrame` fitted over the whole of `into`; false without a picture.
    bool drawWebcamFrame(video::PixelBuffer& into, const video::PixelBufferRef& cameraFrame);
    void drawCenteredText(const std::string& text, draw::DrawingContext& context, int width,
                          double baselineY, const draw::Font& font, const draw::Color& color);
    void drawCaptionBar(const std::string& text, draw::DrawingContext& context, int width,
                        int height);

    // The caption bar's line for `text` on a frame `frameWidth` wide in `font`. Any thread: the
    // caption store lays its lines out with it when a caption changes.
    static CaptionLineRef layOutCaption(std::string text, const draw::Font& font,
                                        double frameWidth);

    // What drawing keeps, for looking at (tests): the device name's font and the caption's, the
    // image context, the scratch canvas (none before the first caption frame that needs it), the
    // caption bar's line last drawn and the device-name line last laid out (none before any).
    const draw::Font& largeFont() const { return _largeFont; }
    const draw::Font& smallFont() const { return _smallFont; }
    image::ImageContext& imageContext() { return _imageContext; }
    const video::PixelBufferRef& scratch() const { return _bgraScratch; }
    const CaptionLineRef& captionLine() const { return _captionLine; }
    const std::optional<draw::TextLine>& centeredLineCache() const { return _centeredLineCache; }

  private:
    // What a frame is to show: an overlay frame or a caption frame, the camera picture's serial (0:
    // the card) and the caption text drawn (empty: none).
    struct WantedScene {
        bool overlayFrame = false;
        uint64_t cameraFrame = 0;
        const std::string* captionText = nullptr;
    };
    WantedScene wantedScene(const CaptionSnapshot& snapshot, bool camera, uint64_t cameraSerial);
    static std::shared_ptr<FrameScene> sceneFor(const WantedScene& wanted,
                                                const CaptionSnapshot& snapshot);
    // `picture` made a caption frame in place: the caption bar drawn over it (with text), its rows
    // under the bar set aside first. False when it could not be (the picture is as captured).
    bool drawInPlace(const video::PixelBufferRef& picture, const std::string& captionText);
    bool wasDrawnInPlace(const video::PixelBufferRef& picture) const;
    bool barRowsSetAsideFor(const video::PixelBufferRef& picture) const;
    // `picture`'s rows under the caption bar as captured: the picture's own, or the ones set aside
    // when a frame was drawn over it in place.
    const video::PixelBuffer& barRowsOf(const video::PixelBufferRef& picture) const;

    // A caption frame straight into the NV12 output, drawing only what differs from `held`, the
    // scene the buffer already shows (none: unknown). False when nothing could be drawn.
    bool drawCaptionFrame(video::PixelBuffer& into, const video::PixelBufferRef& cameraFrame,
                          uint64_t cameraSerial, const std::string& captionText,
                          const FrameScene* held);
    // Whether a stored picture is one a YUV camera delivered already fitted to the frame (NV12 of
    // the frame's size), which frames take plane by plane.
    static bool isFittedPicture(const video::PixelBuffer& picture);
    // The picture in BGRA: itself, or an NV12 picture converted into _pictureBgra; none when
    // that cannot be made.
    video::PixelBufferRef bgraPicture(const video::PixelBufferRef& picture);
    // A fitted picture into the NV12 output: its planes copied, the caption bar's layer blended
    // into its rows, which come from `barRows` (barRowsOf). Kept: the buffer already shows this
    // picture, so only those rows are drawn again.
    enum class PictureRows { Copy, Kept };
    bool drawOverFittedPicture(video::PixelBuffer& into, const video::PixelBuffer& picture,
                               const video::PixelBuffer& barRows, const std::string& captionText,
                               PictureRows rows);
    // Kept: the buffer already shows the card, so only its caption rows are drawn again.
    enum class CardBackground { Paint, Kept };
    bool drawCardFrame(video::PixelBuffer& into, const std::string& captionText,
                       CardBackground background);
    bool drawOverFullSizePicture(video::PixelBuffer& into, const video::PixelBuffer& picture,
                                 const std::string& captionText);
    void drawCard(draw::DrawingContext& context, int width, int height);
    struct RowBand;
    bool drawRows(video::PixelBuffer& into, RowBand band, const video::PixelBuffer* picture,
                  const std::string& captionText);
    static void convertRows(const uint8_t* bgra, size_t bytesPerRow, video::PixelBuffer& into,
                            RowBand band);
    // Copies rows [top, bottom) of both planes of an NV12 picture of the frame's size into the
    // frame.
    static void copyPictureRows(const video::PixelBuffer& picture, video::PixelBuffer& into,
                                int top, int bottom);
    bool prepareRows();
    // The caption bar's layer for `captionText` over rows `band`; false when it cannot be drawn.
    bool prepareBarLayer(RowBand band, const std::string& captionText);
    // The caption bar's rectangle for `text` on a frame of that size, its line laid out first when
    // _captionLine is not the line for it.
    geometry::Rect layOutCaptionBar(const std::string& text, int width, int height);

    const draw::Font _largeFont;  // the device name on the card
    const draw::Font _smallFont;  // the caption and its ellipsis; sizes the bar
    // The image context that renders every picture into a frame.
    image::ImageContext _imageContext;
    video::PixelBufferRef _bgraScratch;
    // An NV12 camera picture in BGRA, for the frames that compose it with other layers.
    video::PixelBufferRef _pictureBgra;
    // The caption bar's line last drawn: the store's for the caption shown, swapped in by render(),
    // or one laid out here for another text or frame width.
    CaptionLineRef _captionLine;
    // The last line drawCenteredText() laid out (the device name on the card), so that the card
    // does not lay out the same name 30 times a second.
    std::optional<draw::TextLine> _centeredLineCache;
    // Rows of the frame drawn apart from the rest: the caption bar's band and the device name's
    // band, each in BGRA in _rowCanvas and then converted into the output.
    struct RowBand {
        int top = 0;  // first row from the top of the frame; even, as NV12 chroma rows pair them
        int bottom = 0;
        int rows() const { return bottom - top; }
    };
    struct CardRows {
        RowBand captionBand;
        RowBand nameBand;
        uint8_t luma = 0;  // the card background in NV12
        uint8_t cb = 0;
        uint8_t cr = 0;
    };
    std::optional<CardRows> _cardRows;
    video::PixelBufferRef _rowCanvas;
    // Whether the caption band's rows of _rowCanvas are all transparent, as the bar's layer leaves
    // them: the next layer is then drawn without clearing them first.
    bool _rowCanvasClear = false;
    // The caption bar over a YUV camera's picture, as a YUV layer, with the caption line it shows
    // (none: nothing valid) and the rows it was drawn for.
    CaptionBarLayer _barLayer;
    CaptionLineRef _barLayerLine;
    RowBand _barLayerBand;
    // The picture last drawn over in place (renderFrame), by identity: a pool buffer handed out
    // again is another picture. Whether its rows under the bar were drawn over, and what they
    // were, in the caption band of _barRowsSetAside (a buffer of the frame's size, made once).
    std::weak_ptr<const video::PixelBuffer> _drawnInPlace;
    bool _barDrawnInPlace = false;
    video::PixelBufferRef _barRowsSetAside;
};

}  // namespace orvane
