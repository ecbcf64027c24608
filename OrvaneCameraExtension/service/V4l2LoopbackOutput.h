#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "OrvaneCameraExtension/service/LoopbackReaderTracker.h"
#include "platform/util/FileDescriptor.h"
#include "platform/util/Mutex.h"
#include "platform/v4l2/LoopbackDevice.h"
#include "platform/video/PixelBuffer.h"
#include "platform/video/SampleBuffer.h"

namespace orvane::service {

// The camera as a V4L2 device, beside its PipeWire node: writes the frames the stream sends into
// a v4l2loopback device, for apps that read only V4L2 devices (browsers without their PipeWire
// option, video-call clients, Electron apps).
//
// The device is the one whose card name is "Orvane Camera" (the module's card_label), or the one
// named in Options::devicePath. It is looked for at start and again whenever a video device node
// appears, and opened at once: with exclusive_caps=1 readers may open it only after a writer has
// set a format, so the output sets it and writes one still picture (the card) right away, then
// holds the device open. Frames go in only while another process reads it (see
// LoopbackReaderTracker); the output reports readers arriving and leaving, and the host counts
// them with its PipeWire consumers, so the frame clock runs while anyone watches either way.
// PipeWire's daemon and session manager, which hold the device while WirePlumber publishes it
// as a node of its own, are no readers: they are counted from the processes holding the device
// each time the node is opened or closed.
//
// Threads: a watcher thread of its own ("orvane-v4l2") finds, opens and watches the device and
// calls the events and the still-picture function; sendFrame() runs on the sender's thread (the
// frame timer's queue). The device is shared between the two under a mutex that neither holds
// while waiting for anything else.
class V4l2LoopbackOutput {
  public:
    struct Options {
        // Empty: the device whose card name is `cardName`.
        std::string devicePath;
        std::string cardName = "Orvane Camera";
        // The format written to the device: the camera's own, which the caller passes
        // (kCameraWidth, kCameraHeight, kFramesPerSecond) so that it is written down once.
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t framesPerSecond = 0;
        // How long an opener must hold the device before it counts as a reader, so that apps
        // listing cameras do not start the camera.
        std::chrono::milliseconds probeDebounce{250};
        // Where /dev and sysfs's video4linux class are; other folders only in tests.
        std::string sysfsRoot = "/sys/class/video4linux";
    };
    struct Events {
        std::function<void()> readersArrived;
        std::function<void()> readersGone;
    };
    // Draws the picture a reader sees before frames flow (NV12, the output's size): the card
    // with the current caption. Called on the watcher thread; may wait for the frame timer's
    // queue.
    using StillPicture = std::function<std::shared_ptr<video::PixelBuffer>()>;

    V4l2LoopbackOutput(Options options, StillPicture stillPicture);
    ~V4l2LoopbackOutput();
    V4l2LoopbackOutput(const V4l2LoopbackOutput&) = delete;
    V4l2LoopbackOutput& operator=(const V4l2LoopbackOutput&) = delete;

    // Looks for the device, opens it if it is there (logging either way), and starts watching.
    // Call once.
    void start(Events events);

    // Writes the sample's picture while someone reads the device; otherwise does nothing.
    void sendFrame(const video::SampleBuffer& sample);

    // A Video/Source node PipeWire announced (its registry properties). When it is this
    // output's device, which WirePlumber's V4L2 monitor publishes unless its rule keeps it out,
    // says once how to hide it: apps would list the camera twice. Any thread.
    void nodeAnnounced(const std::map<std::string, std::string>& nodeProperties);
    // Whether a node is the V4L2 device `devicePath` (empty: not known) whose card is
    // `cardName`, as WirePlumber's V4L2 monitor publishes it: by its V4L2 path or object path,
    // or by the card name on a V4L2 node.
    static bool isNodeOfDevice(const std::map<std::string, std::string>& nodeProperties,
                               const std::string& devicePath, const std::string& cardName);

    // Observation for tests.
    std::optional<std::string> devicePath() const;
    uint64_t framesWritten() const { return _framesWritten.load(std::memory_order_relaxed); }
    bool readersPresent() const { return _readersPresent.load(std::memory_order_relaxed); }
    // How many of PipeWire's processes held the device at the last count.
    uint32_t pipeWireHolds() const { return _pipeWireHolds.load(std::memory_order_relaxed); }

  private:
    void run();
    void openDevice();
    void loseDevice(const char* why);
    void readNotifications();
    void apply(LoopbackReaderTracker::Change change);
    // How many of PipeWire's processes hold the device now (noted for the log and tests).
    uint32_t countPipeWireHolds();
    void notePipeWireHolds(uint32_t holders);
    bool namesOurNode(const char* name) const;

    const Options _options;
    const StillPicture _stillPicture;
    Events _events;

    // Watcher thread only.
    LoopbackReaderTracker _tracker;
    util::FileDescriptor _inotify;
    util::FileDescriptor _wake;  // eventfd: the destructor's stop request
    int _folderWatch = -1;
    int _nodeWatch = -1;
    std::string _watchedFolder;  // where the device node appears (its folder, /dev by default)
    bool _toldHowToAdd = false;
    bool _toldPipeWireHolds = false;  // said once that PipeWire's hold is no reader
    std::string _lastOpenError;       // logged once until the next success
    // While another program holds the device: when to try opening it again.
    std::optional<uint64_t> _retryAtNs;
    uint64_t _retryDelayNs = 0;
    int _deviceFd = -1;      // the open device's descriptor, for polling its events
    std::string _pathInUse;  // the device written into last, for the log

    mutable util::Mutex _deviceMutex;
    std::optional<v4l2::LoopbackDevice> _device GUARDED_BY(_deviceMutex);
    bool _writeFailureLogged GUARDED_BY(_deviceMutex) = false;
    bool _driverBuffers GUARDED_BY(_deviceMutex) = false;  // frames go into the driver's buffers

    std::atomic<bool> _toldHowToHide{false};  // the node's how-to-hide line, once a run
    std::atomic<bool> _readersPresent{false};
    std::atomic<uint32_t> _pipeWireHolds{0};
    std::atomic<uint64_t> _framesWritten{0};
    std::thread _thread;
};

}  // namespace orvane::service
