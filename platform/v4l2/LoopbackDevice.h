#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "platform/util/FileDescriptor.h"
#include "platform/util/Result.h"
#include "platform/video/PixelBuffer.h"

namespace orvane::v4l2 {

// The writing end of a v4l2loopback device: apps that read V4L2 devices (browsers, video-call
// clients) see what is written here as a webcam.
//
// Frames are written as YUYV (4:2:2, one plane). It is what USB webcams deliver, so every app
// that reads V4L2 reads it (Chromium and Firefox among them; NV12, our drawing format, is not
// read by all).
//
// Each frame costs one pass over the picture: the conversion writes straight into one of the
// driver's buffers, mapped into our memory, and queuing it hands it to readers. Where the driver
// offers no buffers to map, or refuses one later, frames are converted into a buffer of our own
// and handed over by write(2), which costs the kernel's copy on top.
//
// Threads: one owner at a time; the caller serialises writes with anything else on the device.
class LoopbackDevice {
  public:
    struct OpenError {
        std::string message;  // names the device and what failed
        int errorNumber = 0;
    };

    // The /dev path of the video device whose card name (its sysfs "name", which v4l2loopback
    // sets from card_label) is `cardName`, looked up without opening any device. `sysfsRoot` is
    // /sys/class/video4linux but for tests.
    static std::optional<std::string> findByCardName(
        const std::string& cardName, const std::string& sysfsRoot = "/sys/class/video4linux");

    // Other processes that hold a device open, each counted once however many times it opened
    // it. `pipeWire` of them are PipeWire's own: the daemon or its session manager (pipewire,
    // wireplumber, pipewire-media-session), which hold a V4L2 device while they publish it as a
    // node; no app reads through that hold unless it streams from the node.
    struct Openers {
        uint32_t processes = 0;
        uint32_t pipeWire = 0;
        bool operator==(const Openers&) const = default;
    };
    // Who holds `path` open now, read from `procRoot`'s per-process descriptor folders and
    // process names; processes we may not look into are not counted. `procRoot` is /proc but for
    // tests.
    static Openers countOtherOpeners(const std::string& path,
                                     const std::string& procRoot = "/proc");

    // Opens `path` for writing, checks it is a loopback device that takes output from us now
    // (with exclusive_caps=1 it offers output only while no other writer has it), and sets
    // YUYV `width`×`height` at `framesPerSecond`, BT.601 video range like our pictures.
    static util::Result<LoopbackDevice, OpenError> openForWriting(const std::string& path,
                                                                  uint32_t width, uint32_t height,
                                                                  uint32_t framesPerSecond);
    // Writes into any descriptor (a file, a pipe) as into a device, for measuring the cost of a
    // frame without the kernel module.
    static LoopbackDevice adopt(util::FileDescriptor fd, std::string path, uint32_t width,
                                uint32_t height);

    LoopbackDevice(LoopbackDevice&&) noexcept = default;
    LoopbackDevice& operator=(LoopbackDevice&&) noexcept = default;

    // Converts one NV12 picture of the device's size to YUYV and hands it to the driver. False
    // with errno set when the device refused it (gone: ENODEV); a picture of another size or
    // format is skipped.
    [[nodiscard]] bool writePicture(video::PixelBuffer& picture);
    // The conversion alone: `picture` (NV12, the device's size) as YUYV into `frame`, which holds
    // width × height × 2 bytes. One pass over the picture.
    void convertInto(video::PixelBuffer& picture, uint8_t* frame);

    // True while frames go into the driver's own buffers; false once they go in by write().
    bool usesDriverBuffers() const { return !_buffers.empty(); }

    // Asks for v4l2loopback's client-usage event (how many readers stream), sent at once and on
    // every change. False when the driver has no such event (releases before 0.13).
    [[nodiscard]] bool subscribeToClientUsage();
    // The reader count of the newest pending client-usage event, if one is pending.
    std::optional<uint32_t> takeClientUsage();

    int fd() const { return _fd.get(); }
    const std::string& path() const { return _path; }
    const std::string& cardName() const { return _cardName; }
    uint64_t framesWritten() const { return _framesWritten; }

    // The reader count carried by a client-usage event; nothing for any other event.
    static std::optional<uint32_t> clientUsageOf(const v4l2_event& event);

  private:
    struct Unmap {
        size_t length = 0;
        void operator()(uint8_t* address) const;
    };
    // One of the driver's buffers, mapped into our memory.
    struct DriverBuffer {
        std::unique_ptr<uint8_t, Unmap> memory;
        uint32_t offset = 0;    // how the driver names its memory (the mmap offset)
        bool queued = false;    // handed to the driver and not given back yet
        uint64_t queuedAs = 0;  // the frame it last carried (0: none), to take the oldest next
    };
    enum class Queued { Yes, NoBufferFree, DeviceGone, Refused };

    LoopbackDevice(util::FileDescriptor fd, std::string path, std::string cardName, uint32_t width,
                   uint32_t height);
    void mapDriverBuffers();
    Queued queuePicture(video::PixelBuffer& picture);
    bool writeByCopy(video::PixelBuffer& picture);

    util::FileDescriptor _fd;
    std::string _path;
    std::string _cardName;
    uint32_t _width = 0;
    uint32_t _height = 0;
    std::vector<DriverBuffer> _buffers;  // empty: frames go in by write()
    std::vector<uint8_t> _frame;         // the YUYV frame for write(), made on first use
    std::vector<uint8_t> _chroma;        // one row of NV12's interleaved chroma split into U, V
    uint64_t _framesWritten = 0;
};

}  // namespace orvane::v4l2
