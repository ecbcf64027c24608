// The V4L2 output without the kernel module: what it says when there is no device, that it looks
// again when a device node appears, and that a node that is no loopback device is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "OrvaneCameraExtension/service/V4l2LoopbackOutput.h"
#include "platform/log/SystemLog.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScratchFolder {
  public:
    ScratchFolder() {
        char name[] = "/tmp/orvane-v4l2-output-test.XXXXXX";
        _path = mkdtemp(name);
    }
    ~ScratchFolder() { fs::remove_all(_path); }
    const fs::path& path() const { return _path; }

  private:
    fs::path _path;
};

size_t entriesContaining(const log::Capture& capture, const std::string& text) {
    size_t n = 0;
    for (const auto& entry : capture.entries()) {
        n += entry.message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Waits generously for the watcher thread, which reacts to file-system events.
bool eventually(const std::function<bool()>& condition) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
        if (condition()) {
            return true;
        }
    }
    return condition();
}

TEST(V4l2LoopbackOutput, WithoutTheModuleItSaysOnceHowToAddIt) {
    ScratchFolder sysfs;  // no video devices
    log::Capture capture;
    V4l2LoopbackOutput::Options options;
    options.sysfsRoot = sysfs.path().string();
    int stills = 0;
    V4l2LoopbackOutput output(options, [&] {
        ++stills;
        return nullptr;
    });
    output.start({});
    EXPECT_EQ(entriesContaining(capture,
                                "sudo modprobe v4l2loopback exclusive_caps=1 "
                                "card_label=\"Orvane Camera\""),
              1u);
    EXPECT_FALSE(output.devicePath());
    EXPECT_EQ(stills, 0) << "nothing is drawn for a device that is not there";
}

// A named device that appears later is tried at once; one that is no loopback device is refused
// with one error line, however often its node changes, and gets no frames.
TEST(V4l2LoopbackOutput, ANamedDeviceIsTriedWhenItAppears) {
    ScratchFolder dev;
    const fs::path node = dev.path() / "video42";
    log::Capture capture;
    V4l2LoopbackOutput::Options options;
    options.devicePath = node.string();
    options.sysfsRoot = dev.path().string();
    std::atomic<int> stills{0};
    V4l2LoopbackOutput output(options, [&] {
        ++stills;
        return std::shared_ptr<video::PixelBuffer>();
    });
    output.start({});
    EXPECT_EQ(entriesContaining(capture, "does not exist (yet)"), 1u);

    std::ofstream(node) << "not a device";
    ASSERT_TRUE(eventually([&] { return entriesContaining(capture, "not a V4L2 device") == 1; }));
    fs::permissions(node, fs::perms::owner_all);  // a change of mode, as udev makes
    std::ofstream(dev.path() / "video7") << "another node";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(entriesContaining(capture, "not a V4L2 device"), 1u);
    EXPECT_GE(stills.load(), 1);
    EXPECT_FALSE(output.devicePath());
    EXPECT_FALSE(output.readersPresent());
}

}  // namespace
}  // namespace orvane::service
