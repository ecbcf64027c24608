// orvane-camera: publishes the virtual camera "Orvane Camera" and serves it until killed.

#include <glib-unix.h>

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

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "OrvaneCameraExtension/service/PipeWireHost.h"
#include "platform/capture/CapturePipeWireConnection.h"
#include "platform/log/SystemLog.h"
#include "platform/runloop/MainLoop.h"
#include "platform/runloop/ProcessResources.h"
#include "platform/runloop/ServiceManager.h"
#include "platform/util/PrintableText.h"
#include "platform/util/StandardDescriptors.h"
#include "platform/util/UsageError.h"

namespace {

// Set once at start and never cleared: the whole object tree lives as long as the process.
std::shared_ptr<orvane::OrvaneCameraExtensionProviderSource> providerSource;
std::unique_ptr<orvane::service::CameraServiceHost> host;

int usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: orvane-camera [--camera NAME] [--list-cameras] [--help | --version]\n"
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
        "\n"
        "It needs the user's PipeWire ($XDG_RUNTIME_DIR/pipewire-0) and exits\n"
        "with status 1 when it cannot reach it.\n");
    return 0;
}

// A bad argument, in the words of GNU getopt.
int badArgument(std::string_view arg) {
    if (arg == "--camera") {
        return orvane::util::usageError("option requires an argument", arg);
    }
    if (arg.starts_with("-")) {
        return orvane::util::usageError("unrecognized option", arg);
    }
    return orvane::util::usageError("unexpected argument", arg);
}

// Lists without publishing anything, so only what the user asked for is printed.
int listCameras(const std::string& preferredName) {
    // An empty list must mean no camera, not an unreachable PipeWire.
    if (auto connection = orvane::capture::captureConnection(); !connection) {
        std::fprintf(stderr, "orvane-camera: %s\n",
                     connection.error().localizedDescription.c_str());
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
        } else {
            return badArgument(arg);
        }
    }
    // The option wins over the environment (a unit's environment file, a shell profile).
    const char* fromEnvironment = std::getenv("ORVANE_CAMERA");
    const std::string preferredCamera =
        cameraOption ? *cameraOption : (fromEnvironment ? fromEnvironment : "");

    if (list) {
        return listCameras(preferredCamera);
    }

    // Reach the camera service first: without it there is nothing to publish, and the user is
    // told which socket was tried (the log goes to standard error too) instead of seeing a
    // camera that never appears.
    auto connected = orvane::service::PipeWireHost::connect();
    if (!connected) {
        orvane::log::error(connected.error().localizedDescription);
        return 1;
    }
    host = std::move(*connected);

    providerSource = std::make_shared<orvane::OrvaneCameraExtensionProviderSource>(nullptr);
    providerSource->deviceSource->setPreferredCameraName(preferredCamera);
    host->startService(providerSource->provider);
    // Under systemd (Type=notify) the unit counts as started once the camera is published.
    orvane::runloop::notifyServiceManager("READY=1");

    g_unix_signal_add(SIGTERM, quitOnSignal, const_cast<char*>("SIGTERM"));
    g_unix_signal_add(SIGINT, quitOnSignal, const_cast<char*>("SIGINT"));
    g_unix_signal_add(SIGHUP, quitOnSignal, const_cast<char*>("SIGHUP"));
    orvane::runloop::run();
    host.reset();
    return 0;
}
