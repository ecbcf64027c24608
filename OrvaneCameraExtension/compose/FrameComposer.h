#pragma once

#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"

namespace orvane {

class CaptionStore;
class WebcamFeed;

// Composes the camera's frames: takes each frame's caption state and webcam picture, in that
// order, and hands them to its renderer, which owns what drawing keeps between frames. The device
// source owns the composer and lends it the caption store and the webcam feed for each frame.
//
// Threads: the frame clock's queue only (or any one thread while nothing streams). The caption
// store's lock is taken and released before the webcam feed's is ever touched.
class FrameComposer final {
  public:
    // One frame of the current state, drawn into `into`.
    void render(video::PixelBuffer& into, const CaptionStore& captions, WebcamFeed& webcam);
    // The frame to send, in a buffer of `pool` or in the camera picture itself
    // (FrameRenderer::renderFrame); none when the pool has no buffer to give.
    video::PixelBufferRef renderFrame(video::PixelBufferPool& pool,
                                      const video::PixelBufferPoolAuxAttributes& attributes,
                                      const CaptionStore& captions, WebcamFeed& webcam);

    // The fonts, the image context, the canvases and the lines laid out.
    FrameRenderer& renderer() { return _renderer; }

  private:
    FrameRenderer _renderer;
};

}  // namespace orvane
