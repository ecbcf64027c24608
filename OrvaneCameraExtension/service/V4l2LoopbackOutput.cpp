/*
 * Keeps a V4L2 loopback device open as its writer and passes frames on only while some app reads
 * it. start() makes the first attempt with openDevice() on the caller's thread, then run() waits
 * on the stop request, folder and node notifications, device events and timers. What it learns
 * goes through the tracker, and apply() turns the tracker's answer into the _readersPresent flag
 * and the host's events; sendFrame() reads that flag on another thread. loseDevice() undoes
 * openDevice(), after which a new node leads to another attempt. Only _device and the two fields
 * beside it need _deviceMutex; the other plain state passes from start() to the watcher thread
 * when that thread is created.
 */
#include "OrvaneCameraExtension/service/V4l2LoopbackOutput.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/log/SystemLog.h"
#include "platform/video/MediaTime.h"

namespace orvane::service {

namespace {

constexpr uint64_t kFirstRetryNs = 1'000'000'000;
constexpr uint64_t kLongestRetryNs = 30'000'000'000;

// Both kinds of close are needed: inotify tells a close after opening for writing from one after
// opening read-only, and a reader may do either.
constexpr uint32_t kNodeEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE_SELF;
// A node appears (created, then given its permissions by udev) or goes.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_TO;

// "/dev/video10" gives "/dev". A slash at position 0 is handled apart, because substr(0, 0) would
// turn "/video10" into an empty folder name.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// "/dev/video10" gives "video10", the form in which inotify names a file in a watched folder.
std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The debounce is read from _options, not from the parameter, which has been moved from by then.
// This relies on _options being declared before _tracker. 250 ms becomes 250,000,000 ns.
V4l2LoopbackOutput::V4l2LoopbackOutput(Options options, StillPicture stillPicture)
    : _options(std::move(options)),
      _stillPicture(std::move(stillPicture)),
      _tracker(uint64_t(
          std::chrono::duration_cast<std::chrono::nanoseconds>(_options.probeDebounce).count())) {}

// Waits for the watcher to end, since it uses the members about to be destroyed. A watcher inside
// the still-picture function finishes that first, so whatever the function waits for must still be
// running.
V4l2LoopbackOutput::~V4l2LoopbackOutput() {
    if (_thread.joinable()) {
        // An eventfd takes writes of exactly eight bytes, hence the 64-bit integer.
        const uint64_t one = 1;
        (void)!write(_wake.get(), &one, sizeof one);
        _thread.join();
    }
}

// The events are stored before anything else because openDevice() can already report readers, in
// that case on the caller's thread.
void V4l2LoopbackOutput::start(Events events) {
    _events = std::move(events);
    _wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Non-blocking, because readNotifications() reads until nothing is left; a blocking read would
    // hang the watcher there.
    _inotify.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    _watchedFolder = _options.devicePath.empty() ? "/dev" : folderOf(_options.devicePath);
    if (_inotify) {
        // The watch begins before the first look, so a node that appears between the two still
        // sends a notification.
        _folderWatch = inotify_add_watch(_inotify.get(), _watchedFolder.c_str(), kFolderEvents);
    }
    if (!_wake || !_inotify || _folderWatch < 0) {
        log::error(std::string("Orvane Camera: cannot watch ") + _watchedFolder +
                   " for the V4L2 loopback device (" + std::strerror(errno) + ")");
    }
    // The first look happens here, so that the log says at start whether the output is there.
    openDevice();
    // Started last, so the watcher finds the fields above complete. Without the eventfd the
    // destructor could not wake the thread, so none is started.
    if (_wake && _inotify) {
        _thread = std::thread([this] { run(); });
    }
}

std::optional<std::string> V4l2LoopbackOutput::devicePath() const {
    util::MutexLocker guard(_deviceMutex);
    if (!_device) {
        return std::nullopt;
    }
    return _device->path();
}

// The flag is tested before the lock, so a camera without V4L2 readers pays one atomic load per
// frame. Relaxed order is enough: the flag publishes no other data, and the device itself is
// reached under the mutex.
void V4l2LoopbackOutput::sendFrame(const video::SampleBuffer& sample) {
    if (!_readersPresent.load(std::memory_order_relaxed) || !sample.imageBuffer()) {
        return;
    }
    util::MutexLocker guard(_deviceMutex);
    // The flag can still be true here: loseDevice() takes the device away before the tracker's
    // change clears the flag.
    if (!_device) {
        return;
    }
    const bool wrote = _device->writePicture(*sample.imageBuffer());
    // The device can change to write() during writePicture(). Comparing with the remembered mode
    // catches that change, and updating it keeps the line to one per opened device.
    if (_driverBuffers && !_device->usesDriverBuffers()) {
        _driverBuffers = false;
        log::error("Orvane Camera: " + _device->path() +
                   " refused a frame in its own buffer; frames go in by write() from now on");
    }
    // A success arms the failure line again, so each unbroken run of failures logs once.
    if (wrote) {
        _framesWritten.fetch_add(1, std::memory_order_relaxed);
        _writeFailureLogged = false;
    } else if (!_writeFailureLogged) {
        // The watcher learns of a vanished device from its node; one line says frames stopped.
        _writeFailureLogged = true;
        log::error("Orvane Camera: writing to " + _device->path() + " failed (" +
                   std::strerror(errno) + ")");
    }
}

// For "/dev/video10" an object path of "v4l2:/dev/video10" matches, as does the bare path in
// api.v4l2.path. The card name is the second way, for when the path is unknown or the node does
// not carry it.
bool V4l2LoopbackOutput::isNodeOfDevice(const std::map<std::string, std::string>& nodeProperties,
                                        const std::string& devicePath,
                                        const std::string& cardName) {
    auto value = [&nodeProperties](const char* key) -> std::string_view {
        auto it = nodeProperties.find(key);
        return it == nodeProperties.end() ? std::string_view{} : std::string_view(it->second);
    };
    // An unknown path must skip this test: a missing property reads as an empty view and would
    // equal it.
    if (!devicePath.empty() &&
        (value("api.v4l2.path") == devicePath || value("object.path") == "v4l2:" + devicePath)) {
        return true;
    }
    // WirePlumber names its V4L2 nodes "v4l2_input.<device>" and nicks them by the card.
    const bool v4l2Node =
        value("device.api") == "v4l2" || value("node.name").starts_with("v4l2_input.");
    // The name alone does not decide, or a node of another kind with the same nick would be taken
    // for the device.
    return v4l2Node && (value("api.v4l2.cap.card") == cardName || value("node.nick") == cardName);
}

void V4l2LoopbackOutput::nodeAnnounced(const std::map<std::string, std::string>& nodeProperties) {
    // Before the device has been opened, the configured path is the best there is; it may be empty
    // too.
    const std::string path = devicePath().value_or(_options.devicePath);
    // The exchange runs only for a matching node, so other nodes do not use up the single message.
    // Being atomic, it lets just one of several simultaneous callers through.
    if (!isNodeOfDevice(nodeProperties, path, _options.cardName) || _toldHowToHide.exchange(true)) {
        return;
    }
    auto name = nodeProperties.find("node.description");
    log::info(
        "Orvane Camera: WirePlumber publishes the V4L2 output " +
        (path.empty() ? std::string("device") : path) + " as a second camera" +
        (name == nodeProperties.end() ? std::string() : " (\"" + name->second + "\")") +
        ", which apps list beside \"" + _options.cardName +
        "\". To hide it, install WirePlumber's rule 51-orvane-camera.lua (the package puts it "
        "in /usr/share/wireplumber/main.lua.d/; from the source tree, copy "
        "OrvaneCameraExtension/wireplumber/51-orvane-camera.lua into "
        "~/.config/wireplumber/main.lua.d/, or for WirePlumber 0.5 51-orvane-camera.conf into "
        "~/.config/wireplumber/wireplumber.conf.d/) and restart WirePlumber "
        "(systemctl --user restart wireplumber)");
}

// Each pass sleeps until the nearest deadline or an event, then handles the stop request,
// notifications, device events, the retry and the tracker's clock, in that order.
void V4l2LoopbackOutput::run() {
    pthread_setname_np(pthread_self(), "orvane-v4l2");
    for (;;) {
        int timeoutMs = -1;
        auto deadline = _tracker.deadlineNs();
        // Two timers share one wait: the tracker's and the next try at a busy device. The earlier
        // wins; with neither, the timeout stays -1 and poll waits without limit.
        if (_retryAtNs && (!deadline || *_retryAtNs < *deadline)) {
            deadline = _retryAtNs;
        }
        if (deadline) {
            // With 1,500,000 ns left this gives 2 ms; cut to 1 ms, the loop would wake too soon
            // and have to wait again. A deadline already passed is caught first, as the unsigned
            // subtraction would wrap.
            const uint64_t now = video::HostClock::nowNs();
            // Rounded up, so the wake-up is never before the deadline.
            timeoutMs = *deadline <= now ? 0 : int((*deadline - now + 999'999) / 1'000'000);
        }
        // V4L2 signals its queued events as POLLPRI, not POLLIN.
        pollfd fds[3] = {
            {.fd = _wake.get(), .events = POLLIN, .revents = 0},
            {.fd = _inotify.get(), .events = POLLIN, .revents = 0},
            {.fd = _deviceFd, .events = POLLPRI, .revents = 0},
        };
        const int ready = poll(fds, _deviceFd >= 0 ? 3 : 2, timeoutMs);
        if (ready < 0 && errno != EINTR) {
            log::error(std::string("Orvane Camera: watching the V4L2 loopback device failed (") +
                       std::strerror(errno) + ")");
            return;
        }
        if (fds[0].revents) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            readNotifications();
        }
        // Tested again because the notifications just handled may have closed the device.
        if (_deviceFd >= 0 && (fds[2].revents & POLLPRI)) {
            std::optional<uint32_t> usage;
            {
                util::MutexLocker guard(_deviceMutex);
                if (_device) {
                    usage = _device->takeClientUsage();
                }
            }
            // Applied after the lock is released: the host's handlers run inside apply() and must
            // be free to reach code that takes the device mutex.
            if (usage) {
                apply(_tracker.usageReported(*usage));
            }
        }
        if (_deviceFd >= 0 && (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            loseDevice("reported an error");
        }
        const uint64_t now = video::HostClock::nowNs();
        if (_retryAtNs && now >= *_retryAtNs && _deviceFd < 0) {
            // Cleared before the attempt, which sets a new time if the device is still busy. A
            // time left in the past would make every poll return at once.
            _retryAtNs.reset();
            openDevice();
        }
        // Runs on every pass, whatever woke it, so steady notifications cannot hold back a tracker
        // deadline.
        apply(_tracker.timeReached(now));
    }
}

void V4l2LoopbackOutput::readNotifications() {
    // Aligned so that the bytes can be read as inotify_event. The longest event, a 16-byte header
    // and a 256-byte name field, fits many times over.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(_inotify.get(), buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        bool lookAgain = false;
        bool nodeGone = false;
        std::vector<LoopbackReaderTracker::NodeReport> reports;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in length: `len` counts the name with its padding and is 0 for events on
            // the node itself.
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (_nodeWatch >= 0 && event->wd == _nodeWatch) {
                if (event->mask & IN_OPEN) {
                    reports.push_back(LoopbackReaderTracker::NodeReport::Opened);
                }
                if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    reports.push_back(LoopbackReaderTracker::NodeReport::Closed);
                }
                // The kernel sends IN_IGNORED, unasked, whenever a watch ends. After loseDevice()
                // removes the watch itself, _nodeWatch is -1, so that echo is not taken for
                // another loss.
                nodeGone = nodeGone || (event->mask & (IN_DELETE_SELF | IN_IGNORED));
            } else if (event->wd == _folderWatch && event->len > 0 && namesOurNode(event->name)) {
                if (event->mask & IN_DELETE) {
                    // When searching by card name, every "video..." node gets this far. Removing
                    // video3 must not drop an open /dev/video10, so the name is compared with the
                    // device in use.
                    const auto path = devicePath();
                    nodeGone = nodeGone || (path && fileNameOf(*path) == event->name);
                } else {
                    lookAgain = true;
                }
            }
        }
        if (!reports.empty()) {
            // PipeWire's holds, counted from the processes now, already show every report read.
            apply(_tracker.reportsRead(reports, countPipeWireHolds(), video::HostClock::nowNs()));
        }
        // Loss comes before the new look: when one batch holds both the removal and the return of
        // a node, the old device is let go first and the new one can be opened at once.
        if (nodeGone) {
            loseDevice("was removed");
        }
        if (lookAgain && _deviceFd < 0) {
            openDevice();
        }
    }
}

// Without a configured path any node such as "video10" is a candidate; openDevice() then decides
// by card name.
bool V4l2LoopbackOutput::namesOurNode(const char* name) const {
    if (!_options.devicePath.empty()) {
        return fileNameOf(_options.devicePath) == name;
    }
    return std::strncmp(name, "video", 5) == 0;
}

// Call only while no device is open. The new device is prepared in a local variable and handed to
// sendFrame() at the end, so an early return leaves nothing half set up; a later folder
// notification, or the retry timer for a busy device, tries again.
void V4l2LoopbackOutput::openDevice() {
    std::string path = _options.devicePath;
    if (path.empty()) {
        auto found = v4l2::LoopbackDevice::findByCardName(_options.cardName, _options.sysfsRoot);
        if (!found) {
            if (!_toldHowToAdd) {
                _toldHowToAdd = true;
                log::info("Orvane Camera: no V4L2 loopback device \"" + _options.cardName +
                          "\", so apps that read only V4L2 devices (Chromium and Firefox without "
                          "their PipeWire option) do not see the camera. To add it: sudo apt "
                          "install v4l2loopback-dkms && sudo modprobe v4l2loopback "
                          "exclusive_caps=1 card_label=\"" +
                          _options.cardName + "\" (the camera finds it while it runs)");
            }
            return;
        }
        path = *found;
    } else if (access(path.c_str(), F_OK) != 0) {
        if (!_toldHowToAdd) {
            _toldHowToAdd = true;
            log::info("Orvane Camera: " + path +
                      " does not exist (yet); the V4L2 output starts when it appears");
        }
        return;
    }
    // Drawn before the device is taken: drawing waits for the frame timer's queue, whose frames
    // wait for the device.
    auto still = _stillPicture ? _stillPicture() : nullptr;
    auto opened = v4l2::LoopbackDevice::openForWriting(path, _options.width, _options.height,
                                                       _options.framesPerSecond);
    if (!opened) {
        // Repeated attempts with the same error stay silent; a different error, or the same one
        // after a success, is logged.
        if (opened.error().message != _lastOpenError) {
            _lastOpenError = opened.error().message;
            log::error(
                "Orvane Camera: no V4L2 output: " + _lastOpenError +
                (opened.error().errorNumber == EBUSY ? "; trying again while it is held" : ""));
        }
        // Held by another program: a reader left over from an earlier writer keeps the device
        // from taking output until it closes, and nothing tells us when. Look again, less
        // often the longer it lasts.
        if (opened.error().errorNumber == EBUSY) {
            // The delay starts at 0, which the clamp lifts to 1 s; further tries wait 2, 4, 8 and
            // 16 s, then 30 s each, as 32 is cut to the limit.
            _retryDelayNs = std::clamp<uint64_t>(_retryDelayNs * 2, kFirstRetryNs, kLongestRetryNs);
            _retryAtNs = video::HostClock::nowNs() + _retryDelayNs;
        }
        return;
    }
    _lastOpenError.clear();
    _retryAtNs.reset();
    _retryDelayNs = 0;
    v4l2::LoopbackDevice device = std::move(*opened);
    // The first frame: readers can open the device from now on and see the card at once.
    if (still && !device.writePicture(*still)) {
        log::error("Orvane Camera: no V4L2 output: writing to " + path + " failed (" +
                   std::strerror(errno) + ")");
        return;
    }
    const bool usageEvents = device.subscribeToClientUsage();
    // Clears what was counted for an earlier device. The result is dropped because loseDevice()
    // already applied that device's change.
    _tracker.deviceLost();
    // Apps that opened the device before we watch it (a browser left open while the camera
    // restarted, one that opened the node as soon as it appeared) send no open event: they are
    // counted from the processes' open files. Counted just before the watch begins, so that no
    // open is counted twice.
    const auto heldBefore = v4l2::LoopbackDevice::countOtherOpeners(path);
    // Watched after our own open, so that only other processes' opens are counted.
    _nodeWatch = inotify_add_watch(_inotify.get(), path.c_str(), kNodeEvents);
    // The descriptor, card name and buffer mode are read before `device` is moved from below.
    // _deviceFd is only a copy for polling; _device keeps ownership.
    _deviceFd = device.fd();
    _pathInUse = path;
    const std::string card = device.cardName();
    const bool driverBuffers = device.usesDriverBuffers();
    {
        util::MutexLocker guard(_deviceMutex);
        _device = std::move(device);
        _writeFailureLogged = false;
        _driverBuffers = _device->usesDriverBuffers();
    }
    // Our own output is never a webcam to show: that would feed the camera its own frames.
    capture::excludeVideoDeviceFromCapture(path);
    log::info("Orvane Camera: V4L2 output on " + path + " (\"" + card + "\", YUYV " +
              std::to_string(_options.width) + "x" + std::to_string(_options.height) + " at " +
              std::to_string(_options.framesPerSecond) + " fps" +
              (driverBuffers ? ", into the driver's buffers" : ", by write()") +
              (usageEvents ? ", readers told by the driver" : "") + ")");
    // `processes` includes PipeWire's own: 3 holders, 1 of them PipeWire's, leave 2 apps.
    const uint32_t appsBefore = heldBefore.processes - heldBefore.pipeWire;
    if (appsBefore > 0) {
        log::info("Orvane Camera: " + std::to_string(appsBefore) + " app" +
                  (appsBefore == 1 ? " holds " : "s hold ") + path + " open already");
    }
    const uint64_t now = video::HostClock::nowNs();
    notePipeWireHolds(heldBefore.pipeWire);
    // The tracker hears PipeWire's share before the total that contains it.
    apply(_tracker.pipeWireHolds(heldBefore.pipeWire, now));
    apply(_tracker.alreadyOpen(heldBefore.processes, now));
}

uint32_t V4l2LoopbackOutput::countPipeWireHolds() {
    const uint32_t holders = v4l2::LoopbackDevice::countOtherOpeners(_pathInUse).pipeWire;
    notePipeWireHolds(holders);
    return holders;
}

// The count is atomic because pipeWireHolds() may read it from another thread. The log line comes
// once per object, even if the device is lost and found again.
void V4l2LoopbackOutput::notePipeWireHolds(uint32_t holders) {
    _pipeWireHolds.store(holders, std::memory_order_relaxed);
    if (holders > 0 && !_toldPipeWireHolds) {
        _toldPipeWireHolds = true;
        log::info("Orvane Camera: PipeWire holds " + _pathInUse +
                  " open (WirePlumber publishes it as a camera of its own); that is no reader, "
                  "and frames go in only for apps that read the device");
    }
}

// Safe to repeat: one removal can be noticed through the folder, the node and poll, and the later
// calls find no device and return.
void V4l2LoopbackOutput::loseDevice(const char* why) {
    std::optional<v4l2::LoopbackDevice> gone;
    {
        util::MutexLocker guard(_deviceMutex);
        gone = std::move(_device);
        // Moving from an optional leaves it engaged, so without the reset sendFrame() would go on
        // using the emptied device.
        _device.reset();
    }
    if (!gone) {
        return;
    }
    if (_nodeWatch >= 0) {
        inotify_rm_watch(_inotify.get(), _nodeWatch);
        _nodeWatch = -1;
    }
    _deviceFd = -1;
    log::info("Orvane Camera: the V4L2 output " + gone->path() + " " + why +
              "; it comes back when the device does");
    apply(_tracker.deviceLost());
}

// Call without _deviceMutex held, since the host's handlers run in here.
void V4l2LoopbackOutput::apply(LoopbackReaderTracker::Change change) {
    const std::string& path = _pathInUse;
    switch (change) {
        case LoopbackReaderTracker::Change::None:
            return;
        case LoopbackReaderTracker::Change::ReadersArrived:
            // Set before the handler runs, so the frames it sets going are not turned away by
            // sendFrame().
            _readersPresent.store(true, std::memory_order_relaxed);
            log::info("Orvane Camera: an app started reading " + path);
            if (_events.readersArrived) {
                _events.readersArrived();
            }
            return;
        case LoopbackReaderTracker::Change::ReadersGone:
            // Cleared first, so frames stop going in even while the handler is still at work.
            _readersPresent.store(false, std::memory_order_relaxed);
            log::info("Orvane Camera: no app reads " + path + " any more");
            if (_events.readersGone) {
                _events.readersGone();
            }
            return;
    }
}

}  // namespace orvane::service
