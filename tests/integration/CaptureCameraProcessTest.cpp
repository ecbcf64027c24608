// orvane-camera as users run it, with a real camera beside it: a PipeWire client of Orvane Camera
// sees the camera's picture, and the card again once the camera dies mid-stream. The camera
// process neither crashes nor hangs and exits cleanly.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "integration/CaptureTestSupport.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNodeName = "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f";
constexpr size_t kWidth = 1280;
constexpr size_t kHeight = 720;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

using capturetest::Nv12View;

bool showsTheBars(const uint8_t* frame) {
    return capturetest::showsTheBars(Nv12View::packed(frame, kWidth, kHeight));
}
bool showsTheCard(const uint8_t* frame) {
    return capturetest::showsTheCard(Nv12View::packed(frame, kWidth, kHeight));
}

TEST(CaptureCameraProcessTest, ClientSeesTheCameraThenTheCardWhenTheCameraDiesMidStream) {
    if (auto problem = testing::sessionProblem({"gst-launch-1.0", "pw-dump"}); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    auto fakeCamera = capturetest::startFakeCamera("FakeCam", capturetest::FakeFormat::YUY2);
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true));

    testing::ChildProcess camera({ORVANE_CAMERA_BINARY});
    ASSERT_TRUE(testing::waitForNode(kNodeName, 15s)) << camera.output();

    // One client reads 8 s of frames; the real camera dies as soon as its picture shows.
    constexpr int kFrames = 240;
    testing::TempDir dir;
    const std::string file = dir.path() + "/frames.nv12";
    testing::ChildProcess client(
        {"gst-launch-1.0", "-q", "pipewiresrc", std::string("target-object=") + kNodeName,
         "num-buffers=" + std::to_string(kFrames), "!",
         "video/x-raw,format=NV12,width=1280,height=720", "!", "filesink", "location=" + file});
    const bool barsSeen = testing::waitUntil(
        [&] {
            std::ifstream partial(file, std::ios::binary | std::ios::ate);
            const auto size = partial ? size_t(partial.tellg()) : 0;
            if (size < kFrameBytes) {
                return false;
            }
            std::vector<uint8_t> frame(kFrameBytes);
            partial.seekg(std::streamoff((size / kFrameBytes - 1) * kFrameBytes));
            partial.read(reinterpret_cast<char*>(frame.data()), std::streamsize(kFrameBytes));
            return bool(partial) && showsTheBars(frame.data());
        },
        30s);
    fakeCamera->stop(SIGKILL);
    EXPECT_TRUE(barsSeen) << "the client never saw the camera's colour bars";
    ASSERT_EQ(client.waitExit(30s), 0) << client.output();

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), kFrames * kFrameBytes);
    const uint8_t* last = bytes.data() + (kFrames - 1) * kFrameBytes;
    EXPECT_TRUE(showsTheCard(last)) << "the last frame is not the card";
    EXPECT_FALSE(showsTheBars(last));

    EXPECT_TRUE(camera.running()) << camera.output();
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.output();
}

}  // namespace
}  // namespace orvane
