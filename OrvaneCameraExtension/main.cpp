// orvane-camera: publishes the virtual camera "Orvane Camera" and serves it until killed.

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "OrvaneCameraExtension/service/PipeWireHost.h"
#include "platform/log/SystemLog.h"
#include "platform/runloop/MainLoop.h"
#include "platform/runloop/ServiceManager.h"

namespace {

// Set once at start and never cleared: the whole object tree lives as long as the process.
std::shared_ptr<orvane::OrvaneCameraExtensionProviderSource> providerSource;
std::unique_ptr<orvane::service::CameraServiceHost> host;

int usage(FILE* out) {
    std::fprintf(out,
                 "Usage: orvane-camera [--help | --version]\n"
                 "\n"
                 "Publishes the virtual camera \"Orvane Camera\" (1280x720, 30 frames a second).\n"
                 "Video apps see it while orvane-camera runs. Captions come from the companion app\n"
                 "(or orvane-caption) through $XDG_RUNTIME_DIR/group.orvanelabs.translate/.\n"
                 "\n"
                 "It needs the user's PipeWire ($XDG_RUNTIME_DIR/pipewire-0) and exits\n"
                 "with status 1 when it cannot reach it.\n");
    return 0;
}

// SIGTERM (systemd stop) and SIGINT end the run loop, so the node leaves PipeWire at once.
gboolean quitOnSignal(gpointer) {
    orvane::runloop::stop();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            return usage(stdout);
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("orvane-camera %s\n", ORVANE_VERSION);
            return 0;
        }
        usage(stderr);
        return 2;
    }

    // Reach the camera service first: without it there is nothing to publish, and the user is
    // told which socket was tried (the log goes to standard error too) instead of seeing a
    // camera that never appears.
    auto connected = orvane::service::PipeWireHost::connect();
    if (auto* error = std::get_if<orvane::service::HostError>(&connected)) {
        orvane::log::error(error->localizedDescription);
        return 1;
    }
    host = std::move(std::get<std::unique_ptr<orvane::service::PipeWireHost>>(connected));

    providerSource = std::make_shared<orvane::OrvaneCameraExtensionProviderSource>(nullptr);
    host->startService(providerSource->provider);
    // Under systemd (Type=notify) the unit counts as started once the camera is published.
    orvane::runloop::notifyServiceManager("READY=1");

    g_unix_signal_add(SIGTERM, quitOnSignal, nullptr);
    g_unix_signal_add(SIGINT, quitOnSignal, nullptr);
    orvane::runloop::run();
    host.reset();
    return 0;
}
