#pragma once

// The camera's own classes: the provider, device and stream sources the camera service talks to,
// and the caption store that feeds the caption bar.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"
#include "OrvaneCameraExtension/compose/FrameRenderer.h"
#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionProvider.h"
#include "OrvaneCameraExtension/service/ExtensionSources.h"
#include "OrvaneCameraExtension/service/ExtensionStream.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureDeviceConnectionObserver.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/draw/DrawingContext.h"
#include "platform/draw/Font.h"
#include "platform/draw/TextLine.h"
#include "platform/geometry/Geometry.h"
#include "platform/image/BitmapImage.h"
#include "platform/image/Image.h"
#include "platform/image/ImageContext.h"
#include "platform/notify/NotificationObserver.h"
#include "platform/runloop/CoalescedCall.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/Mutex.h"
#include "platform/video/MediaTime.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/PixelBufferPool.h"
#include "platform/video/VideoFormatDescription.h"

namespace orvane {

class OrvaneCameraExtensionDeviceSource;
class OrvaneCameraExtensionStreamSource;

// The device's name as apps show it, and the text no real camera may contain.
inline constexpr const char* kDeviceLocalizedName = "Orvane Camera";
// The size of every frame the camera publishes.
inline constexpr int32_t kCameraWidth = 1280;
inline constexpr int32_t kCameraHeight = 720;
// The one frame rate: the frame clock's ticks, the stream format and the stream's frame duration.
inline constexpr int32_t kFramesPerSecond = 30;
// The dark card shown while no camera picture is fresh.
inline constexpr draw::Color kCardColor{0.04, 0.04, 0.06, 1.0};

// ---------------------------------------------------------------------------------------------
// A caption typeset for the caption bar of a frame `frameWidth` wide: the text it shows, its line
// (only the end of a long text, cut at its beginning to the bar) and the line's bounds. Laid out
// once per caption change, off the frame path; immutable, shared by the store and the renderer.
struct CaptionLine {
    std::string text;
    draw::TextLine line;
    geometry::Rect bounds;
    double frameWidth = 0;

    // Whether this line shows `other` on a frame `width` wide. The renderer passes the line's own
    // text, which is recognised without reading it: a caption can be a megabyte long.
    bool shows(const std::string& other, double width) const;
};
// Lays out a caption's text; called by the caption store on the main thread.
using CaptionLayout = std::function<CaptionLineRef(std::string text)>;

// The caption state one change produced, made once per reload and shared read-only.
struct CaptionState {
    std::optional<captions::CameraOverlayPayload> caption;
    std::string previous;
    image::BitmapImageRef overlayImage;
    // The caption bar's line for what the state shows (the caption's text, or the previous line
    // while the new utterance has no text yet); none when it shows no text or the store lays out
    // nothing.
    CaptionLineRef line;
};

// The consistent view of the caption state the renderer takes once per frame: it shares the
// state instead of copying a caption that may be a megabyte long.
struct CaptionSnapshot {
    explicit CaptionSnapshot(std::shared_ptr<const CaptionState> shared)
        : state(std::move(shared)),
          caption(state->caption),
          previous(state->previous),
          overlayImage(state->overlayImage),
          line(state->line) {}

    std::shared_ptr<const CaptionState> state;
    const std::optional<captions::CameraOverlayPayload>& caption;
    const std::string& previous;
    const image::BitmapImageRef& overlayImage;
    const CaptionLineRef& line;
};

// Reads the caption file and overlay image the companion publishes in the shared folder, keeps
// the last good caption, the line shown before the current utterance and the decoded image, and
// reloads when the companion posts its change notification. A reload decodes the image again, so
// notifications that arrive while one runs are answered together by one reload after it: a
// companion that notifies faster than images decode never builds a queue, and the last reload
// reads the newest files.
//
// The caption bar's line is laid out here too, with the layout the store was made with, so that a
// caption that takes long to typeset delays the next reload, never a frame. The overlay image is
// decoded again only when its file changed.
//
// Threads: created, reloaded and destroyed on the main thread (notifications arrive on its main
// loop); snapshot() is called from the frame timer's queue. `_lock` guards `_state`; the fields
// after it are the main thread's.
// Whether the captions follow the companion's change notifications (the camera) or are read once
// (a snapshot, which needs no session bus).
enum class CaptionUpdates { Followed, ReadOnce };

class CaptionStore : public std::enable_shared_from_this<CaptionStore> {
  public:
    // Reads once, then (Followed) subscribes to the change notification. Without a layout the
    // state carries no caption line.
    static std::shared_ptr<CaptionStore> create(CaptionUpdates updates = CaptionUpdates::Followed,
                                                CaptionLayout layout = nullptr);
    ~CaptionStore();
    CaptionStore(const CaptionStore&) = delete;
    CaptionStore& operator=(const CaptionStore&) = delete;

    // Main thread, at creation and for change notifications: reads the caption file and the
    // overlay image again. A missing or refused caption file changes nothing.
    void reload();
    // Any thread (the frame timer's queue): the current caption state, shared, never copied.
    CaptionSnapshot snapshot() const;
    // Any thread: how many reloads have started so far, and how many overlay images they decoded.
    uint64_t reloadCount() const { return _reloadCount.load(); }
    uint64_t imageDecodeCount() const { return _imageDecodeCount.load(); }

    // What the last reload made of the two files, for a user who asks what the camera shows
    // (orvane-caption status). A refused file leaves the state as it was: the camera goes on
    // showing what it took last.
    struct FilesRead {
        // Why the caption file was refused (a file that is not there is no refusal); the overlay
        // image was then not looked at.
        std::optional<std::string> captionRefused;
        // Why the overlay image was refused, so that no image is shown.
        std::optional<std::string> imageRefused;
    };
    // Main thread.
    const FilesRead& lastRead() const { return _lastRead; }

  private:
    explicit CaptionStore(CaptionLayout layout);

    // The shared folder, looked up and opened afresh for every reload; both files are read
    // through it. Empty when there is none or it is refused (said once, when that begins).
    util::FileDescriptor openContainer();
    // The overlay image as its file now is: the one decoded before while the file is unchanged.
    image::BitmapImageRef loadOverlayImage(const util::FileDescriptor& container);
    CaptionLineRef layOut(const std::optional<captions::CameraOverlayPayload>& caption,
                          const std::string& previous) const;

    mutable util::Mutex _lock;
    std::shared_ptr<const CaptionState> _state GUARDED_BY(_lock);

    const CaptionLayout _layout;
    std::optional<std::string> _lastUtteranceId;
    // What the overlay file was when `_overlayImage` was decoded from it (none: not decoded).
    struct FileIdentity {
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    std::optional<FileIdentity> _overlayFile;
    image::BitmapImageRef _overlayImage;
    std::optional<std::string> _overlayRefused;  // why `_overlayFile` gave no image
    FilesRead _lastRead;

    std::atomic<uint64_t> _reloadCount{0};
    std::atomic<uint64_t> _imageDecodeCount{0};
    // Whether the last reload refused the shared folder, so a refusal is logged once (main thread).
    bool _containerRefused = false;
    // The one reload that answers every notification since the last one started (main thread).
    runloop::CoalescedCall _pendingReload;
    // The change-notification subscription; it waits for a session bus that is not there yet.
    std::unique_ptr<notify::NotificationObserver> _changeObserver;
};

// ---------------------------------------------------------------------------------------------
// The root object: creates the host's provider and the one device, and answers provider calls.
// Host calls arrive on the host's client queue; nothing here changes after construction.
class OrvaneCameraExtensionProviderSource final : public service::ExtensionProviderSource {
  public:
    explicit OrvaneCameraExtensionProviderSource(
        std::shared_ptr<dispatch::SerialQueue> clientQueue);

    bool connect(const service::ExtensionClient& client) override;
    void disconnect(const service::ExtensionClient& client) override;
    service::PropertySet availableProperties() const override;
    service::ProviderProperties providerProperties(
        const service::PropertySet& properties) const override;
    bool setProviderProperties(const service::ProviderProperties& properties) override;

    std::shared_ptr<service::ExtensionProvider> provider;
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> deviceSource;
};

// ---------------------------------------------------------------------------------------------
// The one virtual camera device: identity, output format, buffer pool, the stream, and everything
// the frame clock, the renderer and the capture share.
//
// Threads: property calls, startStreaming() and stopStreaming() on the host's client queue; frame
// ticks and everything the renderer does on _timerQueue; capture start/stop, captured frames and
// the look at cameras coming and going while streaming on _captureQueue. _frameLock guards
// _latestFrame and _latestFrameAt; everything else is touched by one queue only or fixed after
// construction.
class OrvaneCameraExtensionDeviceSource final
    : public service::ExtensionDeviceSource,
      public capture::CaptureVideoDataOutputSampleBufferDelegate,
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

    // The webcam the user asked for, by PipeWire node name or description ("" for none): chosen
    // over the other cameras whenever a capture starts while it is present. Any thread.
    void setPreferredCameraName(std::string name);
    // The cameras in the order a capture start takes them: the one `preferredName` names first
    // when it is present, then the others in the platform's order; never this virtual camera.
    // Any thread; blocks while PipeWire is asked.
    static std::vector<capture::CaptureDeviceRef> camerasInChoiceOrder(
        const std::string& preferredName);
    // Whether `name` is this camera's node name or its description, exactly.
    static bool namesCamera(const capture::CaptureDevice& camera, const std::string& name);

    // Captured frames (capture queue).
    void captureOutput(capture::CaptureOutput& output, const video::SampleBufferRef& sampleBuffer,
                       capture::CaptureConnection& connection) override;

    // One frame of the current state for the snapshot tool (any thread but the timer queue; runs
    // the renderer on the timer queue and waits). `cameraFrame`, when given, is stored as if the
    // camera had just delivered it.
    void renderSnapshot(video::PixelBuffer& into, video::PixelBufferRef cameraFrame);

    std::shared_ptr<service::ExtensionDevice> device;

  private:
    friend class OrvaneCameraExtensionDeviceSourceTestAccess;

    // Frame clock (timer queue).
    void frameTick();

    // Frame composition (timer queue): the latest-frame store's read side here, the drawing in
    // _renderer; the rest forward to it.
    void render(video::PixelBuffer& into);
    // The frame to send, in a buffer of the pool or in the camera picture itself
    // (FrameRenderer::renderFrame); none when the pool has no buffer to give.
    video::PixelBufferRef renderFrame();
    video::PixelBufferRef currentWebcamFrame();
    // The same, with the serial the store gave the picture (see storeLatestFrame).
    video::PixelBufferRef currentWebcamFrame(uint64_t& serial);
    video::PixelBufferRef bgraScratchBuffer();
    std::optional<image::Image> webcamCIImage();
    image::Image compositeOverlay(const image::BitmapImageRef& overlay, const image::Image& base);
    void composeBGRA(video::PixelBuffer& into, const std::string& captionText);
    bool drawWebcamFrame(video::PixelBuffer& into);
    void drawCenteredText(const std::string& text, draw::DrawingContext& context, int width,
                          double baselineY, const draw::Font& font, const draw::Color& color);
    void drawCaptionBar(const std::string& text, draw::DrawingContext& context, int width,
                        int height);

    // Capture (capture queue).
    // Stores a picture in the latest-frame store with its arrival time and a new serial.
    void storeLatestFrame(video::PixelBufferRef frame, double arrivedAt);
    capture::CaptureDeviceRef preferredCamera();
    void startCaptureIfNeeded();
    void stopCapture();
    void startCapture(const capture::CaptureDeviceRef& camera);
    void watchForCameras();
    bool captureIsLive() const;
    void camerasChanged();

    std::shared_ptr<OrvaneCameraExtensionStreamSource> _streamSource;
    uint32_t _streamingCounter = 0;
    std::shared_ptr<dispatch::TimerSource> _timer;
    const std::unique_ptr<dispatch::SerialQueue> _timerQueue;
    video::VideoFormatDescriptionRef _videoDescription;
    std::shared_ptr<video::PixelBufferPool> _bufferPool;
    std::optional<video::PixelBufferPoolAuxAttributes> _bufferAuxAttributes;
    // The fonts, the image context, the canvases and the lines laid out: everything drawing keeps
    // between frames (timer queue only).
    FrameRenderer _renderer;
    // After the renderer: its layout uses the caption font.
    const std::shared_ptr<CaptionStore> _captions;
    const std::unique_ptr<dispatch::SerialQueue> _captureQueue;
    std::shared_ptr<capture::CaptureSession> _captureSession;
    // The user's choice of webcam (setPreferredCameraName); capture queue only.
    std::string _preferredCameraName;
    // Cameras coming and going, watched from a capture start until the capture stop; capture
    // queue only. Declared after the queue, so it ends (and calls no more) before the queue does.
    std::unique_ptr<capture::CaptureDeviceConnectionObserver> _cameraObserver;
    // What camera pictures are stamped with on arrival and judged fresh by: seconds on the host
    // media clock. Set before anything runs and fixed afterwards; tests stand in a clock of their
    // own, so that a picture's age is what they say, however slowly a busy machine draws.
    std::function<double()> _clock = video::currentMediaTime;
    util::Mutex _frameLock;
    video::PixelBufferRef _latestFrame GUARDED_BY(_frameLock);
    double _latestFrameAt GUARDED_BY(_frameLock) = 0;
    // Counts the pictures stored, so that the renderer tells a new picture from one it has shown.
    uint64_t _latestFrameSerial GUARDED_BY(_frameLock) = 0;
};

// ---------------------------------------------------------------------------------------------
// The device's one output stream: its format, its properties, and start/stop forwarded to the
// device source. Every call arrives on the host's client queue.
class OrvaneCameraExtensionStreamSource final : public service::ExtensionStreamSource {
  public:
    OrvaneCameraExtensionStreamSource(const std::string& localizedName, const util::Uuid& streamID,
                                      service::ExtensionStreamFormatRef streamFormat,
                                      std::shared_ptr<service::ExtensionDevice> device);

    std::vector<service::ExtensionStreamFormatRef> formats() const override;
    service::PropertySet availableProperties() const override;
    service::StreamProperties streamProperties(
        const service::PropertySet& properties) const override;
    bool setStreamProperties(const service::StreamProperties& properties) override;
    bool authorizedToStartStream(const service::ExtensionClient& client) override;
    bool startStream() override;
    bool stopStream() override;

    int64_t getActiveFormatIndex() const { return activeFormatIndex; }

    std::shared_ptr<service::ExtensionStream> stream;
    // The device holds the way back to its source; the device source owns this stream source, so
    // this reference does not form an ownership cycle through the source.
    const std::shared_ptr<service::ExtensionDevice> device;

  private:
    void setActiveFormatIndex(int64_t value);
    OrvaneCameraExtensionDeviceSource& deviceSourceOrDie() const;

    const service::ExtensionStreamFormatRef _streamFormat;
    int64_t activeFormatIndex = 0;
};

}  // namespace orvane
