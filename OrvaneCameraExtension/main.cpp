// orvane-camera: publishes the virtual camera "Orvane Camera" and serves it until killed.

#include <glib-unix.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "OrvaneCameraExtension/service/OrvaneCameraExtensionProviderSource.h"
#include "OrvaneCameraExtension/service/PipeWireHost.h"
#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/log/SystemLog.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/runloop/InstanceLock.h"
#include "platform/runloop/MainLoop.h"
#include "platform/runloop/ProcessResources.h"
#include "platform/runloop/ServiceManager.h"
#include "platform/util/PrintableText.h"
#include "platform/util/StandardDescriptors.h"
#include "platform/util/UsageError.h"
#include "platform/v4l2/LoopbackDevice.h"

namespace {

// Set once at start; the whole object tree lives until the main loop ends, when the host is
// released (ending its PipeWire threads) before the process exits.
std::shared_ptr<orvane::OrvaneCameraExtensionProviderSource> providerSource;
std::unique_ptr<orvane::service::CameraServiceHost> host;

// The exit status when another camera already serves this PipeWire session (the service unit
// does not restart on it).
constexpr int kAnotherCameraRuns = 3;

int usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: orvane-camera [--camera NAME] [--list-cameras] [--v4l2-device PATH | --no-v4l2]\n"
        "                     [--help | --version]\n"
        "\n"
        "Publishes the virtual camera \"Orvane Camera\" (1280x720, 30 frames a second).\n"
        "Video apps see it while orvane-camera runs. Captions come from the companion app\n"
        "(or orvane-caption) through $XDG_RUNTIME_DIR/group.orvanelabs.translate/.\n"
        "\n"
        "  --camera NAME   show this webcam: a PipeWire node name or description, matched\n"
        "                  exactly; when it is not there, the first camera is shown.\n"
        "                  The environment variable ORVANE_CAMERA does the same.\n"
        "  --list-cameras  list the webcams in the order they would be chosen, the one\n"
        "                  that would be shown marked with '*', and exit.\n"
        "  --v4l2-device PATH  write the camera into this v4l2loopback device as well\n"
        "                  (default: the one whose card name is \"Orvane Camera\", when\n"
        "                  the v4l2loopback module made one), for apps that read only\n"
        "                  V4L2 devices.\n"
        "  --no-v4l2       no V4L2 output: PipeWire only.\n"
        "\n"
        "It needs the user's PipeWire ($XDG_RUNTIME_DIR/pipewire-0) and exits\n"
        "with status 1 when it cannot reach it, and with status 3 when another\n"
        "orvane-camera already runs for that PipeWire.\n");
    return 0;
}

// A bad argument, in the words of GNU getopt.
int badArgument(std::string_view arg) {
    if (arg == "--camera" || arg == "--v4l2-device") {
        return orvane::util::missingArgument(arg);
    }
    if (arg.starts_with("-")) {
        return orvane::util::usageError("unrecognized option", arg);
    }
    return orvane::util::usageError("unexpected argument", arg);
}

// How long --list-cameras waits for PipeWire to answer at all.
constexpr std::chrono::seconds kListTimeout{3};

bool answers(orvane::pipewire::PipeWireConnection& connection) {
    orvane::pipewire::PipeWireConnection::Lock lock(connection.threadLoop());
    return connection.roundTrip(kListTimeout);
}

// Lists without publishing anything, so only what the user asked for is printed. The V4L2 output
// the camera would write into is no webcam, whatever PipeWire makes of it.
int listCameras(const std::string& preferredName, const std::optional<std::string>& loopbackPath) {
    if (loopbackPath) {
        orvane::capture::excludeVideoDeviceFromCapture(*loopbackPath);
    }
    // An empty list must mean no camera, not an unreachable PipeWire.
    auto connection = orvane::capture::captureConnection();
    if (!connection) {
        std::fprintf(stderr, "orvane-camera: %s\n",
                     connection.error().localizedDescription.c_str());
        return 1;
    }
    // Nor one that takes the connection but never answers (a stopped daemon).
    if (!answers(**connection)) {
        std::fprintf(stderr, "orvane-camera: PipeWire at %s did not answer within %lld s\n",
                     orvane::pipewire::PipeWireConnection::socketPath().c_str(),
                     static_cast<long long>(kListTimeout.count()));
        return 1;
    }
    const auto cameras =
        orvane::OrvaneCameraExtensionDeviceSource::camerasInChoiceOrder(preferredName);
    if (cameras.empty()) {
        std::printf("No camera found: Orvane Camera shows its card.\n");
        return 0;
    }
    if (!preferredName.empty() &&
        !orvane::OrvaneCameraExtensionDeviceSource::namesCamera(*cameras.front(), preferredName)) {
        std::fprintf(stderr, "orvane-camera: no camera is called \"%s\"; the first one is used\n",
                     orvane::util::withControlCharactersEscaped(preferredName).c_str());
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
        std::printf("%s %s (%s)\n", i == 0 ? "*" : " ",
                    orvane::util::withControlCharactersEscaped(cameras[i]->localizedName()).c_str(),
                    orvane::util::withControlCharactersEscaped(cameras[i]->uniqueID()).c_str());
    }
    return 0;
}

// The V4L2 output beside the PipeWire node. Until frames flow, a reader sees the card the
// renderer draws now (with the current caption).
std::unique_ptr<orvane::service::V4l2LoopbackOutput> loopbackOutput(std::string devicePath) {
    orvane::service::V4l2LoopbackOutput::Options options;
    options.devicePath = std::move(devicePath);
    options.cardName = orvane::kDeviceLocalizedName;
    options.width = orvane::kCameraWidth;
    options.height = orvane::kCameraHeight;
    options.framesPerSecond = orvane::kFramesPerSecond;
    std::weak_ptr<orvane::OrvaneCameraExtensionDeviceSource> deviceSource =
        providerSource->deviceSource;
    return std::make_unique<orvane::service::V4l2LoopbackOutput>(
        options, [deviceSource, options]() -> std::shared_ptr<orvane::video::PixelBuffer> {
            auto source = deviceSource.lock();
            auto picture = orvane::video::PixelBuffer::create(options.width, options.height,
                                                              orvane::video::kPixelFormatNV12);
            if (!source || !picture) {
                return nullptr;
            }
            source->renderSnapshot(*picture, nullptr);
            return picture;
        });
}

// One camera per PipeWire session: a second one would publish a second node under the same name
// and apps would open either. The lock file lies beside the session's socket, so a service and a
// camera started by hand (or two started at once) find the same one. Sets `refused` when another
// camera holds it. Empty also where there is no session folder (connecting then says what is
// missing) or the file cannot be made there (a system-wide PipeWire's folder the user may not
// write): the camera then runs without the guard, saying so.
std::optional<orvane::runloop::InstanceLock> holdTheSession(bool& refused) {
    const std::string socket = orvane::pipewire::PipeWireConnection::socketPath();
    if (socket.front() != '/') {
        return std::nullopt;  // no runtime folder in the environment
    }
    const std::string path = socket + ".orvane-camera.lock";
    auto lock = orvane::runloop::InstanceLock::acquire(path);
    if (lock) {
        return std::move(*lock);
    }
    const auto& failure = lock.error();
    refused = failure.heldElsewhere;
    if (failure.errorNumber == ENOENT) {
        return std::nullopt;
    }
    if (refused) {
        orvane::log::error(
            "Orvane Camera is already running in this PipeWire session" +
            (failure.holder > 0 ? " (pid " + std::to_string(failure.holder) + ")" : std::string()) +
            "; this one exits");
    } else {
        orvane::log::error("Orvane Camera: cannot lock " + path + " (" +
                           std::strerror(failure.errorNumber) +
                           "); nothing keeps a second camera from starting");
    }
    return std::nullopt;
}

// SIGTERM (systemd stop), SIGINT (Ctrl-C) and SIGHUP (the terminal closed) end the run loop, so
// the node leaves PipeWire at once. Other signals keep their default action.
gboolean quitOnSignal(gpointer signalName) {
    static bool stopping = false;  // main thread; a burst of signals is one stop
    if (!std::exchange(stopping, true)) {
        orvane::log::info(std::string("Orvane Camera: stopping on ") +
                          static_cast<const char*>(signalName));
    }
    orvane::runloop::stop();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::util::openClosedStandardDescriptors()) {
        return 1;
    }
    orvane::runloop::limitAddressSpaceReservations();
    // A streaming camera holds some 45 descriptors (buffers, the capture connection, a client's
    // activation events). With fewer every client costs the PipeWire connection, which is then
    // made again; say why at once rather than leave the user to guess.
    if (const auto descriptors = orvane::runloop::raiseDescriptorLimit(); descriptors < 64) {
        orvane::log::error("Orvane Camera: only " + std::to_string(descriptors) +
                           " open files are allowed (ulimit -n); apps may get no picture below 64");
    }
    std::optional<std::string> cameraOption;
    bool list = false;
    bool v4l2Output = true;
    std::string v4l2Device;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return usage(stdout);
        }
        if (arg == "--version") {
            std::printf("orvane-camera %s\n", ORVANE_VERSION);
            return 0;
        }
        if (arg == "--list-cameras") {
            list = true;
        } else if (arg == "--camera" && i + 1 < argc) {
            cameraOption = argv[++i];
        } else if (arg.starts_with("--camera=")) {
            cameraOption = std::string(arg.substr(std::strlen("--camera=")));
        } else if (arg == "--v4l2-device" && i + 1 < argc) {
            v4l2Device = argv[++i];
        } else if (arg.starts_with("--v4l2-device=")) {
            v4l2Device = std::string(arg.substr(std::strlen("--v4l2-device=")));
        } else if (arg == "--no-v4l2") {
            v4l2Output = false;
        } else {
            return badArgument(arg);
        }
    }
    // The option wins over the environment (a unit's environment file, a shell profile).
    const char* fromEnvironment = std::getenv("ORVANE_CAMERA");
    const std::string preferredCamera =
        cameraOption ? *cameraOption : (fromEnvironment ? fromEnvironment : "");

    if (list) {
        std::optional<std::string> loopbackPath;
        if (v4l2Output) {
            loopbackPath =
                v4l2Device.empty()
                    ? orvane::v4l2::LoopbackDevice::findByCardName(orvane::kDeviceLocalizedName)
                    : v4l2Device;
        }
        return listCameras(preferredCamera, loopbackPath);
    }

    // Taken before anything is logged: whoever waits for the "published" line may stop the camera
    // at once, and a signal that comes before the run loop is kept until the loop runs. Until
    // then SIGINT keeps the disposition the camera was started with, which is "ignore" for a
    // background job of a script (scripts/with-pipewire's command, the test command's clients).
    g_unix_signal_add(SIGTERM, quitOnSignal, const_cast<char*>("SIGTERM"));
    g_unix_signal_add(SIGINT, quitOnSignal, const_cast<char*>("SIGINT"));
    g_unix_signal_add(SIGHUP, quitOnSignal, const_cast<char*>("SIGHUP"));

    // Before anything is published or logged, so that a second camera says only that.
    bool refused = false;
    const auto session = holdTheSession(refused);
    if (refused) {
        return kAnotherCameraRuns;
    }

    // Reach the camera service first: without it there is nothing to publish, and the user is
    // told which socket was tried (the log goes to standard error too) instead of seeing a
    // camera that never appears.
    auto connected = orvane::service::PipeWireHost::connect();
    if (!connected) {
        orvane::log::error(connected.error().localizedDescription);
        return 1;
    }
    orvane::service::PipeWireHost& pipeWireHost = **connected;
    host = std::move(*connected);

    providerSource = std::make_shared<orvane::OrvaneCameraExtensionProviderSource>(nullptr);
    providerSource->deviceSource->setPreferredCameraName(preferredCamera);
    if (v4l2Output) {
        pipeWireHost.addLoopbackOutput(loopbackOutput(v4l2Device));
    }
    host->startService(providerSource->provider);
    // Under systemd (Type=notify) the unit counts as started once the camera is published.
    orvane::runloop::notifyServiceManager("READY=1");

    orvane::runloop::run();
    host.reset();
    return 0;
}
