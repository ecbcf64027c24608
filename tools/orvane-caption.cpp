// orvane-caption: plays the companion app for Orvane Camera. Writes the caption file and the
// overlay image into the shared folder and tells the camera to read them again.

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneCameraExtension/captions/CaptionPublisher.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "platform/util/GLibPtr.h"
#include "platform/util/Result.h"
#include "platform/util/StandardDescriptors.h"
#include "platform/util/UsageError.h"
#include "tools/CaptionStatus.h"

namespace {

using orvane::captions::CameraOverlayPayload;
using orvane::captions::CaptionPublisher;
using orvane::util::GCharPtr;
using orvane::util::usageError;

constexpr const char* kUsage =
    "Usage:\n"
    "  orvane-caption set TEXT [--partial] [--utterance ID] [--inactive]\n"
    "  orvane-caption clear\n"
    "  orvane-caption image FILE\n"
    "  orvane-caption image --none\n"
    "  orvane-caption follow [--utterance-prefix PREFIX]\n"
    "  orvane-caption status\n"
    "  orvane-caption --help | --version\n"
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
    "  follow          show what a speech-to-text program prints, read from standard input,\n"
    "                  over one session-bus connection for the whole run. Text ending in a\n"
    "                  carriage return is the growing hypothesis of the current utterance\n"
    "                  (a partial caption); text ending in a newline is its final text, and the\n"
    "                  next text begins a new utterance. Blank lines are skipped, terminal\n"
    "                  escape sequences dropped and invalid UTF-8 replaced.\n"
    "    --utterance-prefix PREFIX  utterances are PREFIX1, PREFIX2, ...; give each run its\n"
    "                  own PREFIX (the default is a new random one per run), so the camera\n"
    "                  never takes a new run's first caption for the old run's utterance.\n"
    "  status          print the caption and overlay image the camera would show now, and\n"
    "                  whether the camera runs in PipeWire and which apps stream from it.\n"
    "\n"
    "Files are replaced atomically (written to a temporary file, then renamed).\n"
    "Exit status: 0 on success, 1 when writing or notifying failed, 2 on a usage error.\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-caption: %s\n", message.c_str());
    return 1;
}

// After a file is written: the camera only reads it again when told.
int notify(CaptionPublisher& publisher) {
    if (auto posted = publisher.postChange(); !posted) {
        return fail("written, but the camera could not be told (no session bus?): " +
                    posted.error());
    }
    return 0;
}

int publish(CaptionPublisher& publisher, const CameraOverlayPayload& payload) {
    if (auto written = publisher.writeCaption(payload); !written) {
        return fail(written.error());
    }
    return notify(publisher);
}

int set(CaptionPublisher& publisher, const std::vector<std::string_view>& args) {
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
                return orvane::util::missingArgument("--utterance");
            }
            payload.utteranceId = std::string(args[i]);
        } else if (arg == "--") {
            if (haveText || i + 2 != args.size()) {
                return usageError("set takes exactly one TEXT");
            }
            payload.text = std::string(args[++i]);
            haveText = true;
        } else if (arg.starts_with("--")) {
            return usageError("unrecognized option", arg);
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

// Removes what a terminal would act on rather than show: escape sequences (a recogniser that
// redraws its line sends "ESC [ 2 K" to clear it) and other control characters except tab.
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {
            if (i + 1 < text.size() && text[i + 1] == '[') {
                // A control sequence: parameters and intermediates up to one final byte.
                for (i += 2; i < text.size(); ++i) {
                    const auto b = static_cast<unsigned char>(text[i]);
                    if (b >= 0x40 && b <= 0x7e) {
                        break;
                    }
                }
            } else {
                ++i;  // a two-byte escape
            }
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            continue;
        }
        out.push_back(char(c));
    }
    return out;
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Turns a recogniser's output into captions. A segment ending in a carriage return is the
// growing hypothesis of the current utterance (a partial caption); one ending in a newline is its
// final text, after which the next segment begins a new utterance. A newline right after a
// carriage return finalises the last hypothesis as it stands.
class UtteranceFeed {
  public:
    // How a segment ended: a carriage return (the hypothesis so far) or a newline (final text).
    enum class Ending { Partial, Final };

    UtteranceFeed(CaptionPublisher& publisher, std::string prefix)
        : _publisher(publisher), _prefix(std::move(prefix)) {}

    // The reason when the caption file could not be written.
    orvane::util::Result<void, std::string> segment(std::string_view raw, Ending ending) {
        const bool final = ending == Ending::Final;
        std::string text = withoutControls(raw);
        if (isBlank(text)) {
            if (!final || !_inUtterance) {
                return {};
            }
            text = _hypothesis;
        }
        if (!_inUtterance) {
            _inUtterance = true;
            ++_count;
        }
        _hypothesis = final ? std::string() : text;
        const bool partial = !final;
        _inUtterance = partial;

        CameraOverlayPayload payload;
        payload.active = true;
        payload.text = GCharPtr(g_utf8_make_valid(text.data(), gssize(text.size()))).get();
        payload.isPartial = partial;
        payload.utteranceId = _prefix + std::to_string(_count);
        if (CaptionPublisher::keepEndThatFits(payload) && !_warnedLong) {
            std::fprintf(stderr,
                         "orvane-caption: a line was longer than the camera shows (%zu MiB as a "
                         "caption file); its end is shown\n",
                         orvane::captions::kMaxCaptionFileBytes >> 20);
            _warnedLong = true;
        }
        if (auto written = _publisher.writeCaption(payload); !written) {
            return written.error();
        }
        if (auto posted = _publisher.postChange(); !posted && !_warned) {
            std::fprintf(stderr,
                         "orvane-caption: the camera could not be told (no session bus?): %s\n",
                         posted.error().c_str());
            _warned = true;
        }
        return {};
    }

    bool warned() const { return _warned; }

  private:
    CaptionPublisher& _publisher;
    const std::string _prefix;
    unsigned long _count = 0;
    bool _inUtterance = false;
    std::string _hypothesis;
    bool _warned = false;
    bool _warnedLong = false;
};

// A line longer than this is kept by its end while it is read: only the end of it can be shown
// (keepEndThatFits), and a recogniser that never ends its line must not fill the memory.
constexpr size_t kMaxPendingBytes = 2 * orvane::captions::kMaxCaptionFileBytes;

void keepEnd(std::string& pending) {
    size_t drop = pending.size() - kMaxPendingBytes / 2;
    while (drop < pending.size() && (static_cast<unsigned char>(pending[drop]) & 0xc0) == 0x80) {
        ++drop;  // not inside a character
    }
    pending.erase(0, drop);
}

int follow(CaptionPublisher& publisher, const std::string& prefix) {
    UtteranceFeed feed(publisher, prefix);
    std::string pending;
    char buffer[4096];
    for (;;) {
        // Straight from the descriptor: a partial hypothesis is shown as soon as it arrives,
        // not when a stream buffer fills.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(std::string("standard input: ") + std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        for (const char c : std::string_view(buffer, size_t(n))) {
            if (c != '\r' && c != '\n') {
                pending.push_back(c);
                if (pending.size() > kMaxPendingBytes) {
                    keepEnd(pending);
                }
                continue;
            }
            const auto ending =
                c == '\n' ? UtteranceFeed::Ending::Final : UtteranceFeed::Ending::Partial;
            if (auto fed = feed.segment(pending, ending); !fed) {
                return fail(fed.error());
            }
            pending.clear();
        }
    }
    // Input that ends without a newline still ends its utterance.
    if (auto fed = feed.segment(pending, UtteranceFeed::Ending::Final); !fed) {
        return fail(fed.error());
    }
    return feed.warned() ? 1 : 0;
}

// "follow [--utterance-prefix PREFIX]"; the default prefix is new for every run.
int follow(CaptionPublisher& publisher, const std::vector<std::string_view>& args) {
    if (args.empty()) {
        const GCharPtr runId(g_uuid_string_random());
        return follow(publisher, std::string(runId.get()) + "-");
    }
    return follow(publisher, std::string(args[1]));
}

}  // namespace

int main(int argc, char** argv) {
    if (!orvane::util::openClosedStandardDescriptors()) {
        return 1;
    }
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
    if (command == "--version") {
        std::printf("orvane-caption %s\n", ORVANE_VERSION);
        return 0;
    }
    if (command == "status") {
        return rest.empty() ? orvane::tools::printCaptionStatus()
                            : usageError("status takes no arguments");
    }
    if (command != "set" && command != "clear" && command != "image" && command != "follow") {
        return usageError("unknown command", command);
    }
    if (command == "clear" && !rest.empty()) {
        return usageError("clear takes no arguments");
    }
    if (command == "follow" && !rest.empty() &&
        (rest.size() != 2 || rest[0] != "--utterance-prefix")) {
        return usageError("follow takes only --utterance-prefix PREFIX");
    }
    if (command == "image" && rest.size() != 1) {
        return usageError("image takes a FILE or --none");
    }

    auto publisher = CaptionPublisher::open();
    if (!publisher) {
        return fail(publisher.error());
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
        return follow(*publisher, rest);
    }
    if (rest[0] == "--none") {
        if (auto removed = publisher->removeImage(); !removed) {
            return fail(removed.error());
        }
    } else if (auto written = publisher->writeImage(std::string(rest[0])); !written) {
        return fail(written.error());
    }
    return notify(*publisher);
}
