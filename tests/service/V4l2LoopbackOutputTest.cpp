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
#include "support/Poll.h"
#include "support/TestEnvironment.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t entriesContaining(const log::Capture& capture, const std::string& text) {
    size_t n = 0;
    for (const auto& entry : capture.entries()) {
        n += entry.message.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

TEST(V4l2LoopbackOutput, WithoutTheModuleItSaysOnceHowToAddIt) {
    testing::TempDir sysfs;  // no video devices
    log::Capture capture;
    V4l2LoopbackOutput::Options options;
    options.sysfsRoot = sysfs.path();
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
    testing::TempDir dev;
    const fs::path node = fs::path(dev.path()) / "video42";
    log::Capture capture;
    V4l2LoopbackOutput::Options options;
    options.devicePath = node.string();
    options.sysfsRoot = dev.path();
    std::atomic<int> stills{0};
    V4l2LoopbackOutput output(options, [&] {
        ++stills;
        return std::shared_ptr<video::PixelBuffer>();
    });
    output.start({});
    EXPECT_EQ(entriesContaining(capture, "does not exist (yet)"), 1u);

    std::ofstream(node) << "not a device";
    ASSERT_TRUE(testing::waitUntil(
        [&] { return entriesContaining(capture, "not a V4L2 device") == 1; }, 20s));
    fs::permissions(node, fs::perms::owner_all);  // a change of mode, as udev makes
    std::ofstream(fs::path(dev.path()) / "video7") << "another node";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(entriesContaining(capture, "not a V4L2 device"), 1u);
    EXPECT_GE(stills.load(), 1);
    EXPECT_FALSE(output.devicePath());
    EXPECT_FALSE(output.readersPresent());
}

}  // namespace
}  // namespace orvane::service
