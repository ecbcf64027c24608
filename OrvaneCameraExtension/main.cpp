// orvane-camera: publishes the virtual camera "Orvane Camera" and serves it until killed.

#include <cstdio>
#include <cstring>
#include <memory>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "OrvaneCameraExtension/service/InProcessHost.h"
#include "platform/runloop/MainLoop.h"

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
                 "(or orvane-caption) through $XDG_RUNTIME_DIR/group.orvanelabs.translate/.\n");
    return 0;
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

    providerSource = std::make_shared<orvane::OrvaneCameraExtensionProviderSource>(nullptr);
    host = std::make_unique<orvane::service::InProcessHost>();
    host->startService(providerSource->provider);
    orvane::runloop::run();
    return 0;
}
