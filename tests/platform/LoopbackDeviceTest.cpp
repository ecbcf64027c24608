// The loopback device's writing end without the kernel module: finding the device by card name
// in sysfs, the frame a reader gets (YUYV from the camera's NV12, sample for sample), what
// opening refuses, counting the apps that hold the device open, and reading the driver's
// client-usage event.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/v4l2/LoopbackDevice.h"
#include "platform/video/FourCharCode.h"
#include "support/TestEnvironment.h"

namespace orvane::v4l2 {
namespace {

namespace fs = std::filesystem;

// A video4linux class entry as sysfs shows it: videoN/name holds the card name.
void addDevice(const testing::TempDir& sysfs, const std::string& node, const std::string& card) {
    fs::create_directories(fs::path(sysfs.path()) / node);
    std::ofstream(fs::path(sysfs.path()) / node / "name") << card << "\n";
}

TEST(LoopbackDevice, FindsTheDeviceByItsCardName) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> devices;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"no video devices", {}, std::nullopt},
        {"only a webcam", {{"video0", "USB Webcam"}}, std::nullopt},
        {"the loopback beside a webcam",
         {{"video0", "USB Webcam"}, {"video2", "Orvane Camera"}},
         "/dev/video2"},
        {"the name must match whole", {{"video0", "Orvane Camera 2"}}, std::nullopt},
        {"the lowest number of two",
         {{"video10", "Orvane Camera"}, {"video9", "Orvane Camera"}},
         "/dev/video9"},
        {"other entries are not devices", {{"vbi0", "Orvane Camera"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        testing::TempDir sysfs;
        for (const auto& [node, card] : c.devices) {
            addDevice(sysfs, node, card);
        }
        EXPECT_EQ(LoopbackDevice::findByCardName("Orvane Camera", sysfs.path()), c.found) << c.what;
    }
    EXPECT_EQ(LoopbackDevice::findByCardName("Orvane Camera", "/nonexistent"), std::nullopt);
}

TEST(LoopbackDevice, OpeningRefusesWhatIsNoLoopbackDevice) {
    testing::TempDir folder;
    const auto file = fs::path(folder.path()) / "not-a-device";
    std::ofstream(file) << "x";
    for (const auto& path : {file.string(), (fs::path(folder.path()) / "missing").string()}) {
        auto opened = LoopbackDevice::openForWriting(path, 1280, 720, 30);
        ASSERT_FALSE(opened) << path;
        EXPECT_NE(opened.error().message.find(path), std::string::npos) << opened.error().message;
        EXPECT_NE(opened.error().errorNumber, 0);
    }
}

// Each luma sample is its own position; each chroma pair differs, so a sample taken from the
// wrong place, or U and V swapped, shows.
TEST(LoopbackDevice, WritesTheNv12PictureAsYuyv) {
    constexpr uint32_t kWidth = 64;
    constexpr uint32_t kHeight = 8;
    auto picture = video::PixelBuffer::create(kWidth, kHeight, video::kPixelFormatNV12);
    ASSERT_TRUE(picture);
    auto luma = [](uint32_t x, uint32_t y) { return uint8_t(16 + x + y * 3); };
    auto chroma = [](uint32_t cx, uint32_t cy, uint32_t k) {
        return uint8_t(k == 0 ? 40 + cx * 2 + cy : 200 - cx - cy * 2);
    };
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            picture->baseAddressOfPlane(0)[y * picture->bytesPerRowOfPlane(0) + x] = luma(x, y);
        }
    }
    for (uint32_t cy = 0; cy < kHeight / 2; ++cy) {
        for (uint32_t cx = 0; cx < kWidth / 2; ++cx) {
            uint8_t* pair =
                picture->baseAddressOfPlane(1) + cy * picture->bytesPerRowOfPlane(1) + cx * 2;
            pair[0] = chroma(cx, cy, 0);
            pair[1] = chroma(cx, cy, 1);
        }
    }

    util::FileDescriptor file(memfd_create("loopback-test", MFD_CLOEXEC));
    const int fd = file.get();
    auto device = LoopbackDevice::adopt(std::move(file), "memfd", kWidth, kHeight);
    ASSERT_TRUE(device.writePicture(*picture));
    // A picture of another size is skipped, not written in part.
    auto other = video::PixelBuffer::create(32, 8, video::kPixelFormatNV12);
    ASSERT_TRUE(device.writePicture(*other));
    EXPECT_EQ(device.framesWritten(), 1u);

    std::vector<uint8_t> frame(kWidth * kHeight * 2);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), off_t(frame.size()));
    ASSERT_EQ(pread(fd, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; x += 2) {
            const uint8_t* out = &frame[(y * kWidth + x) * 2];
            // 4:2:0 to 4:2:2: each chroma row serves the two picture rows it covers.
            const uint8_t expected[4] = {luma(x, y), chroma(x / 2, y / 2, 0), luma(x + 1, y),
                                         chroma(x / 2, y / 2, 1)};
            for (int i = 0; i < 4; ++i) {
                if (out[i] != expected[i] && wrong++ < 5) {
                    ADD_FAILURE() << "byte " << i << " of pixel pair (" << x << "," << y
                                  << "): " << int(out[i]) << ", expected " << int(expected[i]);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A process that opens `path` `opens` times and holds it until the object goes; it keeps
// nothing else of ours open.
class Holder {
  public:
    Holder(const std::string& path, int opens) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        _pid = fork();
        if (_pid == 0) {
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != ready[1]) {
                    close(fd);
                }
            }
            for (int i = 0; i < opens; ++i) {
                (void)!open(path.c_str(), O_RDONLY);
            }
            char byte = 1;
            (void)!write(ready[1], &byte, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char byte = 0;
        _ready = _pid > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Holder() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ready() const { return _ready; }

  private:
    pid_t _pid = -1;
    bool _ready = false;
};

// Apps that opened the device before the camera watched it: each process holding it counts once,
// the camera's own descriptors never, other files not at all.
TEST(LoopbackDevice, CountsTheOtherProcessesHoldingTheDeviceOpen) {
    struct Case {
        const char* what;
        std::vector<int> opensPerProcess;
        bool openedHereToo;
        uint32_t counted;
    };
    const std::vector<Case> cases = {
        {"nobody", {}, false, 0},
        {"only the camera itself", {}, true, 0},
        {"one app", {1}, true, 1},
        {"one app that opened it twice", {2}, false, 1},
        {"two apps and one holding another file", {1, 0, 1}, false, 2},
    };
    testing::TempDir folder;
    const std::string device = folder.path() + "/video0";
    const std::string other = folder.path() + "/video1";
    std::ofstream(device) << "x";
    std::ofstream(other) << "y";
    for (const auto& c : cases) {
        util::FileDescriptor own(c.openedHereToo ? open(device.c_str(), O_RDONLY | O_CLOEXEC) : -1);
        std::vector<std::unique_ptr<Holder>> holders;
        for (const int opens : c.opensPerProcess) {
            holders.push_back(
                std::make_unique<Holder>(opens > 0 ? device : other, opens > 0 ? opens : 1));
            ASSERT_TRUE(holders.back()->ready()) << c.what;
        }
        EXPECT_EQ(LoopbackDevice::countOtherOpeners(device), c.counted) << c.what;
    }
    EXPECT_EQ(LoopbackDevice::countOtherOpeners(folder.path() + "/missing"), 0u);
}

// v4l2loopback 0.13 and later send how many readers stream in a private event (type
// V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1, payload one 32-bit count); anything else carries
// no count.
TEST(LoopbackDevice, ReadsTheReaderCountFromClientUsageEvents) {
    constexpr uint32_t kClientUsage = V4L2_EVENT_PRIVATE_START + 0x08E00000 + 1;
    auto event = [](uint32_t type, uint32_t count) {
        v4l2_event e{};
        e.type = type;
        std::memcpy(e.u.data, &count, sizeof count);
        return e;
    };
    EXPECT_EQ(LoopbackDevice::clientUsageOf(event(kClientUsage, 2)), 2u);
    EXPECT_EQ(LoopbackDevice::clientUsageOf(event(kClientUsage, 0)), 0u);
    EXPECT_EQ(LoopbackDevice::clientUsageOf(event(V4L2_EVENT_CTRL, 2)), std::nullopt);
    EXPECT_EQ(LoopbackDevice::clientUsageOf(event(kClientUsage + 1, 2)), std::nullopt);
}

}  // namespace
}  // namespace orvane::v4l2
