// orvane-camera as users run it, with a real camera beside it: a PipeWire client of Orvane Camera
// sees the camera's picture, and the card again once the camera dies mid-stream. The camera
// process neither crashes nor hangs and exits cleanly.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "integration/CaptureTestSupport.h"
#include "support/CameraClients.h"
#include "support/ChildProcess.h"
#include "support/PipeWireDump.h"
#include "support/Poll.h"
#include "support/PrivatePipeWireSession.h"
#include "support/Skip.h"
#include "support/TestEnvironment.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::kCameraFrameBytes;
using testing::kCameraHeight;
using testing::kCameraNodeName;
using testing::kCameraWidth;

using capturetest::Nv12View;

// The pointer carries no length, so the caller must pass at least one whole frame of
// kCameraFrameBytes.
bool showsTheBars(const uint8_t* frame) {
    return capturetest::showsTheBars(Nv12View::packed(frame, kCameraWidth, kCameraHeight));
}
bool showsTheCard(const uint8_t* frame) {
    return capturetest::showsTheCard(Nv12View::packed(frame, kCameraWidth, kCameraHeight));
}

TEST(CaptureCameraProcessTest, ClientSeesTheCameraThenTheCardWhenTheCameraDiesMidStream) {
    if (auto problem = testing::sessionProblem({"gst-launch-1.0", "pw-dump"}); !problem.empty()) {
        GTEST_SKIP() << problem;
    }
    if (auto missing = capturetest::missingPrerequisite(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    // The webcam has to be visible before orvane-camera starts, so its absence fails here and not
    // later as a missing picture.
    auto fakeCamera = capturetest::startFakeCamera("FakeCam", capturetest::FakeFormat::YUY2);
    ASSERT_TRUE(capturetest::waitForCamera("FakeCam", true));

    testing::ChildProcess camera({ORVANE_CAMERA_BINARY});
    ASSERT_TRUE(testing::waitForNode(kCameraNodeName, 15s)) << camera.output();

    // One client reads 8 s of frames; the real camera dies as soon as its picture shows.
    constexpr int kFrames = 240;
    // Declared before the client, so it is destroyed after it and the directory object outlives
    // the process writing there.
    testing::TempDir dir;
    const std::string file = dir.path() + "/frames.nv12";
    testing::ChildProcess client(
        {"gst-launch-1.0", "-q", "pipewiresrc", std::string("target-object=") + kCameraNodeName,
         "num-buffers=" + std::to_string(kFrames), "!",
         "video/x-raw,format=NV12,width=1280,height=720", "!", "filesink", "location=" + file});
    // Polls the growing file while the client still writes it. The result is kept, not asserted at
    // once, so the webcam is killed either way.
    const bool barsSeen = testing::waitUntil(
        [&] {
            std::ifstream partial(file, std::ios::binary | std::ios::ate);
            // Opening at the end makes tellg the file's size; a file not yet created counts as 0.
            const auto size = partial ? size_t(partial.tellg()) : 0;
            // Without a whole frame, the unsigned subtraction below would wrap around.
            if (size < kCameraFrameBytes) {
                return false;
            }
            std::vector<uint8_t> frame(kCameraFrameBytes);
            // Seeks to the newest complete frame: with 3.5 frames written, the division gives 3
            // and the read starts at frame index 2, skipping the half-written one.
            partial.seekg(std::streamoff((size / kCameraFrameBytes - 1) * kCameraFrameBytes));
            partial.read(reinterpret_cast<char*>(frame.data()), std::streamsize(kCameraFrameBytes));
            return bool(partial) && showsTheBars(frame.data());
        },
        30s);
    fakeCamera->stop(SIGKILL);
    EXPECT_TRUE(barsSeen) << "the client never saw the camera's colour bars";
    // num-buffers ends the client by itself; only after its exit is the file complete.
    ASSERT_EQ(client.waitExit(30s), 0) << client.output();

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The exact size also keeps the pointer to frame index 239 inside the buffer.
    ASSERT_EQ(bytes.size(), kFrames * kCameraFrameBytes);
    const uint8_t* last = bytes.data() + (kFrames - 1) * kCameraFrameBytes;
    EXPECT_TRUE(showsTheCard(last)) << "the last frame is not the card";
    EXPECT_FALSE(showsTheBars(last));

    // Checked before SIGTERM, so an earlier crash is told apart from a bad exit.
    EXPECT_TRUE(camera.running()) << camera.output();
    EXPECT_EQ(camera.stop(SIGTERM), 0) << camera.output();
}

}  // namespace
}  // namespace orvane
