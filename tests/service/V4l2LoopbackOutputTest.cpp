// The V4L2 output without the kernel module: what it says when there is no device, that it looks
// again when a device node appears, that a node that is no loopback device is refused, and which
// PipeWire nodes are the device itself published by WirePlumber (said once, with how to hide it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// WirePlumber's V4L2 monitor publishes the device as "v4l2_input.<device>" with its path and card;
// the registry announces only some properties, so the node name and nick tell it too. Real
// webcams, screen casts and our own node are not it.
TEST(V4l2LoopbackOutput, KnowsItsDeviceAmongPipeWireNodes) {
    using Properties = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Properties node;
        bool isOurs;
    };
    const std::vector<Case> cases = {
        {"full properties: its path",
         {{"device.api", "v4l2"}, {"api.v4l2.path", "/dev/video0"}, {"api.v4l2.cap.card", "x"}},
         true},
        {"full properties: its card on another path",
         {{"device.api", "v4l2"},
          {"api.v4l2.path", "/dev/video7"},
          {"api.v4l2.cap.card", "Orvane Camera"}},
         true},
        {"announced: its object path", {{"object.path", "v4l2:/dev/video0"}}, true},
        {"announced: WirePlumber's name and nick",
         {{"node.name", "v4l2_input.platform-v4l2loopback-000"},
          {"node.nick", "Orvane Camera"},
          {"node.description", "Orvane Camera (V4L2)"}},
         true},
        {"a real webcam",
         {{"node.name", "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0"},
          {"node.nick", "HD Webcam"},
          {"object.path", "v4l2:/dev/video2"}},
         false},
        {"vivid",
         {{"device.api", "v4l2"}, {"api.v4l2.path", "/dev/video1"}, {"api.v4l2.cap.card", "vivid"}},
         false},
        {"our own node",
         {{"node.name", "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f"},
          {"node.nick", "Orvane Camera"},
          {"node.description", "Orvane Camera"},
          {"media.role", "Camera"}},
         false},
        {"another program's node named like the card", {{"node.nick", "Orvane Camera"}}, false},
        {"the card name differing in case",
         {{"device.api", "v4l2"}, {"api.v4l2.cap.card", "orvane camera"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(V4l2LoopbackOutput::isNodeOfDevice(c.node, "/dev/video0", "Orvane Camera"),
                  c.isOurs)
            << c.what;
    }
    // Before the device is open only the card tells.
    EXPECT_FALSE(
        V4l2LoopbackOutput::isNodeOfDevice({{"object.path", "v4l2:"}}, "", "Orvane Camera"));
}

TEST(V4l2LoopbackOutput, SaysOnceHowToHideItsDeviceFromPipeWire) {
    testing::TempDir sysfs;
    log::Capture capture;
    V4l2LoopbackOutput::Options options;
    options.sysfsRoot = sysfs.path();
    V4l2LoopbackOutput output(options, nullptr);
    const std::map<std::string, std::string> copy = {
        {"node.name", "v4l2_input.platform-v4l2loopback-000"},
        {"node.nick", "Orvane Camera"},
        {"node.description", "Orvane Camera (V4L2)"}};
    output.nodeAnnounced({{"node.name", "v4l2_input.usb-1"}, {"node.nick", "USB Webcam"}});
    EXPECT_EQ(entriesContaining(capture, "To hide it"), 0u);
    output.nodeAnnounced(copy);
    output.nodeAnnounced(copy);  // WirePlumber restarted: a new node, nothing new to say
    EXPECT_EQ(entriesContaining(capture, "To hide it"), 1u);
    EXPECT_EQ(entriesContaining(capture, "\"Orvane Camera (V4L2)\""), 1u);
    EXPECT_EQ(entriesContaining(capture, "~/.config/wireplumber/main.lua.d/"), 1u);
}

}  // namespace
}  // namespace orvane::service
