#pragma once

// Shared by the capture integration tests: what a fake camera's picture looks like in a frame,
// and the device source's capture operations, run on its capture queue with a deadline so a hang
// stops the test instead of stalling it.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "platform/capture/CaptureDeviceDiscoverySession.h"
#include "platform/capture/CapturePipeWireConnection.h"
#include "support/DeviceSourceTestAccess.h"
#include "support/FakeCamera.h"
#include "support/Nv12.h"
#include "support/Poll.h"

namespace orvane {

namespace capturetest {

using testing::Nv12View;
using testing::Rgb;

inline bool nearColour(const Rgb& got, const Rgb& want) {
    constexpr double kTolerance = 48;
    return std::fabs(got.r - want.r) < kTolerance && std::fabs(got.g - want.g) < kTolerance &&
           std::fabs(got.b - want.b) < kTolerance;
}

// Where the SMPTE bars of a 1280x720 camera picture, shown at scale 1, lie in the frame.
inline constexpr size_t kBarWidth = 1280 / 7;
inline constexpr size_t kBarRow = 720 / 4;

inline bool showsTheBars(const Nv12View& frame) {
    return nearColour(frame.pixel(kBarWidth / 2, kBarRow), {255, 255, 255}) &&
           nearColour(frame.pixel(kBarWidth * 3 / 2, kBarRow), {255, 255, 0}) &&
           nearColour(frame.pixel(kBarWidth * 5 / 2, kBarRow), {0, 255, 255}) &&
           nearColour(frame.pixel(kBarWidth * 13 / 2, kBarRow), {0, 0, 255});
}

// The card's dark background where the bars were.
inline bool showsTheCard(const Nv12View& frame) {
    const Rgb dark{10, 10, 15};
    return nearColour(frame.pixel(kBarWidth / 2, kBarRow), dark) &&
           nearColour(frame.pixel(kBarWidth * 3 / 2, kBarRow), dark) &&
           nearColour(frame.pixel(kBarWidth * 13 / 2, kBarRow), dark);
}

// Counts the frames a client receives that show the camera's colour bars, and those that show
// the card, from the moment it is reset.
struct FrameTally {
    std::atomic<int> bars{0};
    std::atomic<int> card{0};

    void reset() {
        bars = 0;
        card = 0;
    }
    void add(const video::PixelBuffer& frame) {
        if (showsTheBars(Nv12View::of(frame))) {
            ++bars;
        } else if (showsTheCard(Nv12View::of(frame))) {
            ++card;
        }
    }
};

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;

// A test of the device source in the in-process host, whose frames `tally` counts as a client
// receives them. `Base` is the test's own fixture (a private session, or none).
template <typename Base>
class InProcessCameraTest : public Base {
  protected:
    // Starts the service with the device source; frames reach the tally once a stream starts.
    void startInProcessCamera() {
        host.setSampleObserver(
            [this](const video::SampleBufferRef& sample) { tally.add(*sample->imageBuffer()); });
        providerSource = std::make_shared<OrvaneCameraExtensionProviderSource>(nullptr);
        host.startService(providerSource->provider);
        access = std::make_unique<Access>(*providerSource->deviceSource);
    }

    // Generous: a camera process starting and its first pictures reaching the frames take
    // seconds on a loaded machine, and more right after PipeWire came back.
    bool seesTheBars() {
        tally.reset();
        return testing::waitUntil([&] { return tally.bars >= 3; }, std::chrono::seconds(40));
    }
    bool seesTheCard() {
        tally.reset();
        return testing::waitUntil([&] { return tally.card >= 3; }, std::chrono::seconds(40));
    }

    FrameTally tally;
    service::InProcessHost host;
    std::shared_ptr<OrvaneCameraExtensionProviderSource> providerSource;
    std::unique_ptr<Access> access;
};

// Runs `work` on the capture queue and waits for it. A capture operation that does not finish
// within the deadline hangs the camera: the test program stops there with the reason, rather
// than stalling until the test runner's timeout or leaving `work` to run on a finished test.
template <typename F>
void onCaptureQueue(Access& access, F work) {
    constexpr std::chrono::seconds kDeadline{20};
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    access.captureQueue().async([&access, work, done] {
        work(access);
        done->set_value();
    });
    if (future.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "a capture operation hung for %llds\n", (long long)kDeadline.count());
        std::abort();
    }
}

inline void startCapture(Access& access) {
    onCaptureQueue(access, [](Access& a) { a.startCaptureIfNeeded(); });
}
inline void stopCapture(Access& access) {
    onCaptureQueue(access, [](Access& a) { a.stopCapture(); });
}
inline std::shared_ptr<capture::CaptureSession> captureSession(Access& access) {
    std::shared_ptr<capture::CaptureSession> session;
    onCaptureQueue(access, [&session](Access& a) { session = a.captureSession(); });
    return session;
}
inline capture::CaptureDeviceRef preferredCamera(Access& access) {
    capture::CaptureDeviceRef camera;
    onCaptureQueue(access, [&camera](Access& a) { camera = a.preferredCamera(); });
    return camera;
}

using testing::FakeFormat;
using testing::startFakeCamera;

// Why these tests cannot run here, or empty when they can.
inline std::string missingPrerequisite() {
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        return "no XDG_RUNTIME_DIR: run under scripts/with-pipewire";
    }
    if (auto connection = capture::captureConnection(); !connection) {
        return "no PipeWire daemon: " + connection.error().localizedDescription;
    }
    return testing::fakeCameraProblem();
}

inline std::vector<capture::CaptureDeviceRef> listCameras() {
    return capture::CaptureDeviceDiscoverySession::discoverySession(
               {capture::CaptureDeviceType::Internal, capture::CaptureDeviceType::External,
                capture::CaptureDeviceType::Network},
               capture::MediaType::Video, capture::CaptureDevicePosition::Unspecified)
        ->devices();
}

// Waits (up to `timeout`) until discovery lists a camera with this name, or none with it when
// `present` is false.
inline bool waitForCamera(const std::string& name, bool present,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    return testing::waitUntil(
        [&] {
            bool found = false;
            for (const auto& device : listCameras()) {
                found = found || device->localizedName() == name;
            }
            return found == present;
        },
        timeout, std::chrono::milliseconds(100));
}

}  // namespace capturetest
}  // namespace orvane
