#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureOutput.h"
#include "platform/capture/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/capture/FrameConverter.h"
#include "platform/capture/RawFrame.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/util/Mutex.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane::capture {

// What the output delivers. 'BGRA': every picture in BGRA at its own size. NV12 with a size:
// pictures of BT.601 YUV cameras in NV12 of that size, aspect-filled, without passing through RGB;
// other pictures (RGB cameras, other matrices) still in BGRA at their own size (FrameConverter).
struct VideoSettings {
    uint32_t pixelFormatType = video::kPixelFormat32BGRA;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Hands captured pictures, converted as the video settings ask, to a delegate on the delegate's
// queue.
//
// A picture arrives on PipeWire's loop thread (deliverFrame). A raw picture is converted there,
// straight from PipeWire's buffer, and the delegate call is queued on the delegate queue; a
// Motion-JPEG picture, slow to decode, is copied into a reused staging buffer and decoded on the
// delegate queue. With
// late frames discarded, at most one picture waits for that queue: one that arrives while another
// still waits for it (a Motion-JPEG picture: until it is decoded) is dropped, never queued; one
// that arrives while the delegate is being handed the previous picture waits. Without discarding,
// up to kMaxQueuedFrames wait.
//
// Threads: configured on the capture queue before the session runs; deliverFrame, with the
// conversion of raw pictures, on PipeWire's thread; JPEG decoding and delegate calls on the
// delegate queue.
class CaptureVideoDataOutput final : public CaptureOutput,
                                     public std::enable_shared_from_this<CaptureVideoDataOutput> {
  public:
    static constexpr int kMaxQueuedFrames = 3;

    static std::shared_ptr<CaptureVideoDataOutput> create();

    // False (settings unchanged) for a format other than these two, or an NV12 size that is odd
    // or empty. Before the session runs.
    bool setVideoSettings(const VideoSettings& settings);
    VideoSettings videoSettings() const { return _settings; }
    // NV12 pictures of the settings' size drawn in buffers of `pool` when it spares one under
    // `request` (FrameConverter::setPicturePool). Before the session runs.
    void setPicturePool(std::shared_ptr<video::PixelBufferPool> pool,
                        video::PixelBufferPoolAuxAttributes request);
    void setAlwaysDiscardsLateVideoFrames(bool discard) { _discardLateFrames = discard; }
    bool alwaysDiscardsLateVideoFrames() const { return _discardLateFrames; }
    // The delegate is held weakly; `queue` must outlive the session that runs this output.
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 dispatch::SerialQueue* queue);

    // Session side. While not running, arriving and waiting pictures are dropped.
    void setRunning(bool running);
    // A picture from the camera, on PipeWire's thread; `arrivalNs` is the host time it arrived,
    // which becomes the sample's presentation time.
    void deliverFrame(const RawFrame& frame, uint64_t arrivalNs);

    // Counts since creation, for tests and measurements.
    uint64_t framesDelivered() const { return _framesDelivered.load(); }
    uint64_t framesDropped() const { return _framesDropped.load(); }

  private:
    struct Staged;

    CaptureVideoDataOutput() = default;
    void convertAndDeliver(const std::shared_ptr<Staged>& staged);
    void deliverConverted(video::PixelBufferRef buffer, uint64_t arrivalNs);

    VideoSettings _settings;
    bool _discardLateFrames = true;
    CaptureConnection _connection;

    util::Mutex _mutex;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> _delegate GUARDED_BY(_mutex);
    dispatch::SerialQueue* _queue GUARDED_BY(_mutex) = nullptr;
    std::vector<std::shared_ptr<Staged>> _freeStaging GUARDED_BY(_mutex);

    std::atomic<bool> _running{false};
    std::atomic<int> _waiting{0};
    std::atomic<uint64_t> _framesDelivered{0};
    std::atomic<uint64_t> _framesDropped{0};

    // The thread that calls deliverFrame (PipeWire's) only.
    FrameConverter _directConverter;
    // Delegate queue only.
    FrameConverter _converter;
    video::VideoFormatDescriptionRef _formatDescription;
};

}  // namespace orvane::capture
