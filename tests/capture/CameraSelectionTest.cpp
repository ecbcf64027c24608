// Which camera the virtual camera shows, and what a capture start does without a usable one.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/log/SystemLog.h"
#include "platform/video/FourCharCode.h"
#include "support/DeviceSourceTestAccess.h"

namespace orvane {

namespace {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;
using capture::CaptureDeviceType;

// Compared in full, so a change of wording in the device source has to be made here too.
constexpr const char* kNoCamera = "Orvane Camera: no real camera found; rendering caption-only";
// A prefix only: the description of the error follows it, and the test asks just that there be
// one.
constexpr const char* kInputFailed = "Orvane Camera: camera input failed: ";
// A node serial no daemon hands out, so an input for it always fails.
constexpr uint64_t kUnknownSerial = ~uint64_t(0);

// Passes the one name for the first two constructor arguments. The serial suits tests that merely
// choose a camera, and makes a start that tries to open it fail in a predictable way.
capture::CaptureDeviceRef camera(const std::string& name,
                                 CaptureDeviceType type = CaptureDeviceType::External) {
    return std::make_shared<const capture::CaptureDevice>(name, name, kUnknownSerial, type);
}

// Reaches the source's private capture steps through the access object, on the capture queue. The
// helpers hand the work over with sync(), which returns after it has run, so the lambdas can refer
// to locals and the results are ready on return.
class CameraSelectionTest : public ::testing::Test {
  protected:
    capture::CaptureDeviceRef preferredCamera() {
        capture::CaptureDeviceRef chosen;
        access.captureQueue().sync([&] { chosen = access.preferredCamera(); });
        return chosen;
    }
    void startCapture() {
        access.captureQueue().sync([&] { access.startCaptureIfNeeded(); });
    }
    void stopCapture() {
        access.captureQueue().sync([&] { access.stopCapture(); });
    }
    bool hasSession() {
        bool has = false;
        // The comparison is made on the queue and only the answer leaves it, so the test thread
        // never holds the session.
        access.captureQueue().sync([&] { has = access.captureSession() != nullptr; });
        return has;
    }

    // Must be declared before `access`, which is built from *source: members are initialised in
    // order of declaration and destroyed in reverse.
    std::shared_ptr<OrvaneCameraExtensionDeviceSource> source =
        std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    Access access{*source};
};

TEST_F(CameraSelectionTest, ChoosesTheFirstCameraThatIsNotTheVirtualOne) {
    struct Case {
        const char* what;
        std::vector<capture::CaptureDeviceRef> devices;
        std::optional<std::string> chosen;
    };
    // A camera is passed over when its name contains "Orvane Camera", whatever stands before or
    // after it. The match respects letter case, so "orvane camera" is taken as real. Among the
    // rest the first listed wins: "Cam B" comes before "Cam A" without sorting, and a network
    // camera before an internal one.
    const std::vector<Case> cases = {
        {"no camera", {}, std::nullopt},
        {"only the virtual camera", {camera("Orvane Camera")}, std::nullopt},
        {"the name as a substring",
         {camera("Orvane Camera (2)"), camera("Studio Orvane Camera")},
         std::nullopt},
        {"substring skipped, next chosen",
         {camera("My Orvane Camera Pro"), camera("USB Cam")},
         "USB Cam"},
        {"letter case differs", {camera("orvane camera")}, "orvane camera"},
        {"two real cameras", {camera("Cam B"), camera("Cam A")}, "Cam B"},
        {"first in order whatever its type",
         {camera("Orvane Camera"), camera("Phone", CaptureDeviceType::Network),
          camera("Laptop", CaptureDeviceType::Internal)},
         "Phone"},
    };
    for (const auto& c : cases) {
        capture::ScopedCaptureDeviceListOverride devices(c.devices);
        auto chosen = preferredCamera();
        if (c.chosen) {
            ASSERT_TRUE(chosen) << c.what;
            EXPECT_EQ(chosen->localizedName(), *c.chosen) << c.what;
        } else {
            EXPECT_FALSE(chosen) << c.what;
        }
    }
}

// What PipeWire's registry holds on a desktop: Video/Source nodes of every kind, of which only
// the camera devices and the nodes calling themselves cameras may be shown as the user.
using Node = std::map<std::string, std::string>;

// Has neither a camera role nor a device.api, so nothing but its media class likens it to a
// camera. Its serial 30 is below the webcam's 50, so taking the lowest serial without filtering
// first would show the screen.
const Node kScreenCast{{"media.class", "Video/Source"},
                       {"node.name", "gnome-shell-screen-cast-stream-1"},
                       {"node.description", "Screen cast"},
                       {"object.serial", "30"}};
// The device.bus entry is the point here: a bus alone does not make a node a camera.
const Node kAppOutput{{"media.class", "Video/Source"},
                      {"node.name", "obs-output"},
                      {"node.description", "OBS Output"},
                      {"device.bus", "pci"},
                      {"object.serial", "31"}};
// Carries the role Camera just as a real one may, so the role cannot be what tells it apart.
const Node kOwnCamera{{"media.class", "Video/Source"},
                      {"media.role", "Camera"},
                      {"node.name", "orvane_camera.9a3c4b7e-6c4a-4e2b-9f5d-1b8a2c3d4e5f"},
                      {"node.description", "Orvane Camera"},
                      {"object.serial", "40"}};
// Has both marks of a camera, the v4l2 API and the role.
const Node kV4l2Camera{{"media.class", "Video/Source"},
                       {"device.api", "v4l2"},
                       {"media.role", "Camera"},
                       {"node.name", "v4l2_input.pci-0000_00_14.0-usb-0_1_1.0"},
                       {"node.description", "USB Webcam"},
                       {"api.v4l2.cap.bus_info", "usb-0000:00:14.0-1"},
                       {"object.serial", "50"}};
// Has no media.role, so its device.api must be enough to accept it. The location "front" goes with
// the expected type Internal.
const Node kLibcameraCamera{{"media.class", "Video/Source"},
                            {"device.api", "libcamera"},
                            {"node.name", "libcamera_input._base_soc_i2c0_ov5675"},
                            {"node.description", "Built-in Front Camera"},
                            {"api.libcamera.location", "front"},
                            {"object.serial", "60"}};
// The reverse of the libcamera node: no device.api, so the role must be enough. Its bus "network"
// goes with the expected type Network.
const Node kRoleOnly{{"media.class", "Video/Source"}, {"media.role", "Camera"},
                     {"node.name", "phone-camera"},   {"node.description", "Phone Camera"},
                     {"device.bus", "network"},       {"object.serial", "70"}};

// Our own V4L2 output as WirePlumber publishes it once the camera has set its format: without
// udev it has no product name, so only its device path tells it apart from a webcam.
const Node kOwnLoopback{{"media.class", "Video/Source"},
                        {"device.api", "v4l2"},
                        {"api.v4l2.path", "/dev/video63"},
                        {"api.v4l2.cap.driver", "v4l2 loopback"},
                        {"node.name", "v4l2_input._sys_devices_virtual_video4linux_video63"},
                        {"node.description", "Unknown device (V4L2)"},
                        {"object.serial", "5"}};

TEST_F(CameraSelectionTest, OnlyCameraNodesAreChosenFirstBySerial) {
    // Names the same path as api.v4l2.path in kOwnLoopback, and has to run before the first
    // choice. That node's serial 5 is the lowest of the set, so without the exclusion it would win
    // over the webcam's 50.
    capture::excludeVideoDeviceFromCapture("/dev/video63");
    struct Case {
        const char* what;
        std::vector<Node> nodes;
        std::optional<std::string> chosen;
        // Compared only when a camera is expected. The cases that expect none but name a preferred
        // camera pass {} to reach the next member, and that value is never looked at.
        CaptureDeviceType type = CaptureDeviceType::External;
        // The user's choice (--camera, ORVANE_CAMERA).
        std::string preferred = "";
    };
    // Nodes are filtered first, then a preferred name is looked for, then the lowest serial
    // decides. Listed as 70, 60, 50, the choice is 50, the USB webcam. A preferred name must equal
    // the description or the node name exactly; if no camera matches, the choice falls back to the
    // serial. It cannot bring back a node the filter dropped, such as the screen cast.
    const std::vector<Case> cases = {
        {"a screen cast is no camera", {kScreenCast}, std::nullopt},
        {"another program's output is no camera", {kAppOutput, kOwnCamera}, std::nullopt},
        {"screen cast listed before the webcam",
         {kScreenCast, kV4l2Camera},
         "USB Webcam",
         CaptureDeviceType::External},
        {"libcamera camera beside our own",
         {kOwnCamera, kLibcameraCamera},
         "Built-in Front Camera",
         CaptureDeviceType::Internal},
        {"a node that says it is a camera",
         {kScreenCast, kRoleOnly},
         "Phone Camera",
         CaptureDeviceType::Network},
        {"the lower serial wins, not the listing order",
         {kRoleOnly, kLibcameraCamera, kV4l2Camera},
         "USB Webcam",
         CaptureDeviceType::External},
        {"--camera names a description",
         {kV4l2Camera, kLibcameraCamera},
         "Built-in Front Camera",
         CaptureDeviceType::Internal,
         "Built-in Front Camera"},
        {"--camera names a node name",
         {kV4l2Camera, kRoleOnly},
         "Phone Camera",
         CaptureDeviceType::Network,
         "phone-camera"},
        {"--camera names no camera present",
         {kV4l2Camera, kLibcameraCamera},
         "USB Webcam",
         CaptureDeviceType::External,
         "Studio Camera"},
        {"--camera matches only exactly",
         {kV4l2Camera, kLibcameraCamera},
         "USB Webcam",
         CaptureDeviceType::External,
         "built-in front camera"},
        {"--camera names a screen cast", {kScreenCast}, std::nullopt, {}, "Screen cast"},
        {"--camera names our own camera", {kOwnCamera}, std::nullopt, {}, "Orvane Camera"},
        {"our own camera alone", {kOwnCamera}, std::nullopt},
        {"our V4L2 output is never the webcam", {kOwnLoopback}, std::nullopt},
        {"our V4L2 output listed before a webcam",
         {kOwnLoopback, kV4l2Camera},
         "USB Webcam",
         CaptureDeviceType::External},
        {"--camera names our V4L2 output",
         {kOwnLoopback},
         std::nullopt,
         {},
         "v4l2_input._sys_devices_virtual_video4linux_video63"},
    };
    for (const auto& c : cases) {
        capture::ScopedVideoSourceNodesOverride nodes(c.nodes);
        // Set for every case, the empty name included, because the source is shared and would
        // otherwise keep the choice of the case before.
        source->setPreferredCameraName(c.preferred);
        auto chosen = preferredCamera();
        if (!c.chosen) {
            // The streamed text is evaluated only when the check fails, and then `chosen` is not
            // null.
            EXPECT_FALSE(chosen) << c.what << ": chose " << chosen->localizedName();
            continue;
        }
        ASSERT_TRUE(chosen) << c.what;
        EXPECT_EQ(chosen->localizedName(), *c.chosen) << c.what;
        EXPECT_EQ(chosen->deviceType(), c.type) << c.what;
    }
}

TEST_F(CameraSelectionTest, NoRealCameraLogsOncePerStartAndBuildsNoSession) {
    capture::ScopedCaptureDeviceListOverride devices({camera("Orvane Camera")});
    // Lives across the three starts, so the count grows with them: 1, 2, 3. Unlike an unreadable
    // list, the absence of a camera is reported at each start, and the final total shows that
    // nothing else was logged.
    log::Capture logs;
    for (size_t start = 1; start <= 3; ++start) {
        startCapture();
        EXPECT_EQ(logs.count(log::Level::Info, kNoCamera), start);
        EXPECT_FALSE(hasSession());
    }
    EXPECT_EQ(logs.entries().size(), 3u);
}

// A list of cameras that cannot be read (no descriptor left for the connection, no daemon) says
// nothing of the cameras there: its cause is logged instead of "no real camera found", once, and
// again only when it changes.
TEST_F(CameraSelectionTest, UnreadableCameraListLogsItsCauseOnceUntilItChanges) {
    constexpr const char* kFull = "Cannot create the PipeWire context (Too many open files)";
    constexpr const char* kNoDaemon = "Cannot reach PipeWire: connecting failed.";
    constexpr const char* kUnreadable = "Orvane Camera: cannot read the list of cameras: ";
    struct Start {
        std::optional<const char*> listError;  // none: the list is read, and holds no camera
        std::string logged;                    // "" for nothing
    };
    // One source goes through the six starts, so the order is the test. Starts 2 and 4 repeat the
    // cause before them and stay silent. Start 6 brings back the cause of start 1 and is logged
    // again, so having been said once does not silence it for good. The joining text differs
    // because kNoDaemon already ends in a full stop and kFull does not.
    const Start starts[] = {
        {kFull, std::string(kUnreadable) + kFull +
                    ". Rendering caption-only; not said again while the cause stays the same"},
        {kFull, ""},
        {kNoDaemon, std::string(kUnreadable) + kNoDaemon +
                        " Rendering caption-only; not said again while the cause stays the same"},
        {kNoDaemon, ""},
        {std::nullopt, kNoCamera},
        {kFull, std::string(kUnreadable) + kFull +
                    ". Rendering caption-only; not said again while the cause stays the same"},
    };
    for (size_t i = 0; i < std::size(starts); ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        std::optional<capture::CaptureError> listError;
        if (starts[i].listError) {
            listError = capture::CaptureError{*starts[i].listError};
        }
        capture::ScopedCaptureDeviceListOverride devices({}, listError);
        // Made anew for each start, so its entries belong to that start alone, while the source
        // keeps its memory of the last cause.
        log::Capture logs;
        startCapture();
        const auto entries = logs.entries();
        if (starts[i].logged.empty()) {
            EXPECT_TRUE(entries.empty()) << entries.front().message;
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].message, starts[i].logged);
        }
        EXPECT_FALSE(hasSession());
    }
}

TEST_F(CameraSelectionTest, CameraThatCannotBeOpenedLogsTheErrorAndBuildsNoSession) {
    // The name passes the filter, so the camera is chosen and the start goes on to open it. The
    // failure must yield one error line and no "no real camera found".
    capture::ScopedCaptureDeviceListOverride devices({camera("Gone Cam")});
    log::Capture logs;
    startCapture();
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, log::Level::Error);
    ASSERT_TRUE(entries[0].message.starts_with(kInputFailed)) << entries[0].message;
    EXPECT_GT(entries[0].message.size(), std::string(kInputFailed).size()) << "no description";
    EXPECT_FALSE(hasSession());
}

TEST_F(CameraSelectionTest, StoreKeepsTheLatestFrameUntilStopThenOnlyItsTime) {
    auto description = video::VideoFormatDescription::create(video::kPixelFormat32BGRA, 64, 36);
    // Each call makes a new pixel buffer, so the two samples can be told apart by pointer. The
    // shared description must match the buffers in size and pixel format.
    auto makeSample = [&] {
        return video::SampleBuffer::createForImageBuffer(
            video::PixelBuffer::create(64, 36, video::kPixelFormat32BGRA), video::SampleData::Ready,
            description, {});
    };
    capture::CaptureOutput output;
    capture::CaptureConnection connection;

    auto first = makeSample();
    auto second = makeSample();
    // Calls the delegate directly, as a running capture would, so the store is tested without a
    // session or a camera.
    access.webcam().captureOutput(output, first, connection);
    const double firstAt = access.latestFrameAt();
    access.webcam().captureOutput(output, second, connection);
    const auto frame = access.latestFrame();
    const double at = access.latestFrameAt();
    EXPECT_EQ(frame, second->imageBuffer()) << "the store holds the buffer itself, not a copy";
    // Not strictly greater, because both frames may arrive within one tick of the clock.
    EXPECT_GE(at, firstAt);
    EXPECT_GT(at, 0.0);

    // A sample without a picture leaves the store alone.
    access.webcam().captureOutput(output, nullptr, connection);
    EXPECT_EQ(access.latestFrame(), second->imageBuffer());

    // A stop without a session still empties the picture and keeps the time.
    stopCapture();
    EXPECT_EQ(access.latestFrame(), nullptr);
    // `at` was read before the sample without a picture, so this also shows that such a sample
    // does not move the time.
    EXPECT_EQ(access.latestFrameAt(), at);
}

}  // namespace
}  // namespace orvane
