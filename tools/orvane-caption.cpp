// orvane-caption: plays the companion app for Orvane Camera. Writes the caption file and the
// overlay image into the shared folder and tells the camera to read them again.

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCameraExtension/captions/CaptionPublisher.h"

namespace {

using orvane::CameraOverlayPayload;
using orvane::captions::CaptionPublisher;

constexpr const char* kUsage =
    "Usage:\n"
    "  orvane-caption set TEXT [--partial] [--utterance ID] [--inactive]\n"
    "  orvane-caption clear\n"
    "  orvane-caption image FILE\n"
    "  orvane-caption image --none\n"
    "  orvane-caption follow\n"
    "  orvane-caption --help\n"
    "\n"
    "Publishes a caption or an overlay image to Orvane Camera, the way the Orvane Translate\n"
    "companion does: it writes $XDG_RUNTIME_DIR/group.orvanelabs.translate/\n"
    "camera-overlay-caption.json (or camera-overlay-image.png), creating the folder if needed,\n"
    "and then sends the D-Bus signal com.orvanelabs.translate.cameraOverlay.didChange on the\n"
    "session bus, upon which the camera reads both files again.\n"
    "\n"
    "  set TEXT        show TEXT in the caption bar.\n"
    "    --utterance ID  the utterance TEXT belongs to. When a caption of another utterance\n"
    "                    replaces a non-empty one, the camera keeps the old text as the previous\n"
    "                    line and shows it while the new text is still empty. Without this\n"
    "                    option the caption carries no utterance.\n"
    "    --partial       mark TEXT as partial (still being recognised).\n"
    "    --inactive      publish TEXT but switch the overlay off.\n"
    "  clear           switch the overlay off (\"active\": false, empty text).\n"
    "  image FILE      show the PNG FILE as the overlay image in place of the caption bar\n"
    "                  (while the caption is active). At most 16384 pixels a side, 64 megapixels.\n"
    "  image --none    remove the overlay image.\n"
    "  follow          read lines from standard input, for instance from a speech-to-text\n"
    "                  program, and publish each non-empty line as the caption of a new\n"
    "                  utterance. Invalid UTF-8 is replaced.\n"
    "\n"
    "Files are replaced atomically (written to a temporary file, then renamed).\n"
    "Exit status: 0 on success, 1 when writing or notifying failed, 2 on a usage error.\n";

int usageError(const std::string& message) {
    std::fprintf(stderr, "orvane-caption: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-caption: %s\n", message.c_str());
    return 1;
}

// After a file is written: the camera only reads it again when told.
int notify(const CaptionPublisher& publisher) {
    if (auto error = publisher.postChange()) {
        return fail("written, but the camera could not be told (no session bus?): " + *error);
    }
    return 0;
}

int publish(const CaptionPublisher& publisher, const CameraOverlayPayload& payload) {
    if (auto error = publisher.writeCaption(payload)) {
        return fail(*error);
    }
    return notify(publisher);
}

int set(const CaptionPublisher& publisher, const std::vector<std::string_view>& args) {
    CameraOverlayPayload payload;
    payload.active = true;
    bool haveText = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--partial") {
            payload.isPartial = true;
        } else if (arg == "--inactive") {
            payload.active = false;
        } else if (arg == "--utterance") {
            if (++i == args.size()) {
                return usageError("--utterance needs an ID");
            }
            payload.utteranceId = std::string(args[i]);
        } else if (arg == "--") {
            if (haveText || i + 2 != args.size()) {
                return usageError("set takes exactly one TEXT");
            }
            payload.text = std::string(args[++i]);
            haveText = true;
        } else if (arg.starts_with("--")) {
            return usageError("unknown option " + std::string(arg));
        } else if (haveText) {
            return usageError("set takes exactly one TEXT (quote it)");
        } else {
            payload.text = std::string(arg);
            haveText = true;
        }
    }
    if (!haveText) {
        return usageError("set needs a TEXT");
    }
    return publish(publisher, payload);
}

int follow(const CaptionPublisher& publisher) {
    gchar* runId = g_uuid_string_random();
    const std::string prefix = std::string(runId) + "-";
    g_free(runId);
    unsigned long count = 0;
    bool warned = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        gchar* valid = g_utf8_make_valid(line.data(), gssize(line.size()));
        CameraOverlayPayload payload;
        payload.active = true;
        payload.text = valid;
        payload.utteranceId = prefix + std::to_string(++count);
        g_free(valid);
        if (auto error = publisher.writeCaption(payload)) {
            return fail(*error);
        }
        if (auto error = publisher.postChange(); error && !warned) {
            std::fprintf(stderr,
                         "orvane-caption: the camera could not be told (no session bus?): %s\n",
                         error->c_str());
            warned = true;
        }
    }
    return warned ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usageError("no command given");
    }
    const std::string_view command = args[0];
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "set" && command != "clear" && command != "image" && command != "follow") {
        return usageError("unknown command " + std::string(command));
    }
    if ((command == "clear" || command == "follow") && !rest.empty()) {
        return usageError(std::string(command) + " takes no arguments");
    }
    if (command == "image" && rest.size() != 1) {
        return usageError("image takes a FILE or --none");
    }

    std::string error;
    auto publisher = CaptionPublisher::open(error);
    if (!publisher) {
        return fail(error);
    }
    if (command == "set") {
        return set(*publisher, rest);
    }
    if (command == "clear") {
        CameraOverlayPayload off;
        off.active = false;
        return publish(*publisher, off);
    }
    if (command == "follow") {
        return follow(*publisher);
    }
    if (rest[0] == "--none") {
        if (auto removeError = publisher->removeImage()) {
            return fail(*removeError);
        }
    } else if (auto writeError = publisher->writeImage(std::string(rest[0]))) {
        return fail(*writeError);
    }
    return notify(*publisher);
}
