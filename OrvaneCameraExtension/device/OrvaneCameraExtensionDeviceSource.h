#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/CaptionStore.h"
#include "OrvaneCameraExtension/capture/WebcamFeed.h"
#include "OrvaneCameraExtension/clock/FrameClock.h"
#include "OrvaneCameraExtension/compose/FrameComposer.h"
#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane {

class OrvaneCameraExtensionStreamSource;

// The one virtual camera device: identity, output format, buffer pool and the stream, and the
// parts a frame is made by, each owned here: the frame clock (clock/), the frame composer
// (compose/), the caption store (captions/) and the webcam feed (capture/). Each tick of the clock
// composes a frame from the caption state and the latest webcam picture and sends it to the
// stream.
//
// Threads: property calls, startStreaming() and stopStreaming() on the host's client queue; frame
// ticks and everything the composer does on the frame clock's queue; capture start/stop, captured
// frames and the look at cameras coming and going while streaming on the webcam feed's capture
// queue (see each part's header). Everything here is fixed after construction but the clock's
// count, which the client queue alone touches.
class OrvaneCameraExtensionDeviceSource final
    : public service::ExtensionDeviceSource,
      public std::enable_shared_from_this<OrvaneCameraExtensionDeviceSource> {
  public:
    explicit OrvaneCameraExtensionDeviceSource(
        const std::string& localizedName, CaptionUpdates captionUpdates = CaptionUpdates::Followed);
    ~OrvaneCameraExtensionDeviceSource() override;

    service::PropertySet availableProperties() const override;
    service::DeviceProperties deviceProperties(
        const service::PropertySet& properties) const override;
    bool setDeviceProperties(const service::DeviceProperties& properties) override;

    // Frame clock (client queue).
    void startStreaming();
    void stopStreaming();

    // The webcam the user asked for (WebcamFeed::setPreferredCameraName). Any thread.
    void setPreferredCameraName(std::string name);
    // The cameras a capture start takes, in order (WebcamFeed::camerasInChoiceOrder).
    static std::vector<capture::CaptureDeviceRef> camerasInChoiceOrder(
        const std::string& preferredName);
    // Whether `name` names this camera (WebcamFeed::namesCamera).
    static bool namesCamera(const capture::CaptureDevice& camera, const std::string& name);

    // One frame of the current state for the snapshot tool (any thread but the frame clock's
    // queue; runs the composer on that queue and waits). `cameraFrame`, when given, is stored as if
    // the camera had just delivered it.
    void renderSnapshot(video::PixelBuffer& into, video::PixelBufferRef cameraFrame);

    std::shared_ptr<service::ExtensionDevice> device;

  private:
    friend class OrvaneCameraExtensionDeviceSourceTestAccess;

    // One frame composed and sent to the stream with its host-clock time (frame clock's queue).
    void frameTick();

    std::shared_ptr<OrvaneCameraExtensionStreamSource> _streamSource;
    video::VideoFormatDescriptionRef _videoDescription;
    std::shared_ptr<video::PixelBufferPool> _bufferPool;
    std::optional<video::PixelBufferPoolAuxAttributes> _bufferAuxAttributes;
    // Frame clock's queue only.
    FrameComposer _composer;
    // After the composer: its layout uses the renderer's caption font.
    const std::shared_ptr<CaptionStore> _captions;
    // Made once the pool is, whose buffers it draws pictures in; shared only with the closures it
    // queues on its own capture queue, which hold it weakly.
    std::shared_ptr<WebcamFeed> _webcam;
    // Last, so that it ends first: its timer stops and its queue finishes what it runs before the
    // composer, the captions and the webcam feed a tick uses go.
    FrameClock _clock;
};

}  // namespace orvane
