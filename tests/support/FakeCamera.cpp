#include "support/FakeCamera.h"

namespace orvane::testing {

namespace {

// Runs "$@" until it ends other than by SIGSEGV (exit status 139); TERM and INT go to it.
constexpr const char* kCrashRestartingShell = R"(
while :; do
  "$@" &
  child=$!
  trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM INT
  wait "$child"
  status=$?
  [ "$status" -eq 139 ] || exit "$status"
  echo "fake camera: gst-launch-1.0 died of SIGSEGV; starting it again" >&2
done
)";

}  // namespace

std::unique_ptr<ChildProcess> startFakeCamera(const std::string& description, FakeFormat format,
                                              const std::string& nodeName,
                                              const FakeCameraPicture& picture) {
    // GStreamer's pipewiresink (Debian 12, PipeWire 0.3.65) now and then dies of SIGSEGV in its
    // render call on a loaded machine (seen in a camera started again after one was killed, as
    // the capture stream links to it); gst-launch would then spin in its fault handler, its node
    // listed but never delivering again. A webcam does not do that: the shell below runs
    // gst-launch without the fault handler and starts it again after such a crash, saying so in
    // the output. It passes TERM on and takes gst-launch along when it is killed itself (the
    // parent-death signal), so the camera still vanishes as a test asks.
    std::vector<std::string> argv{
        "sh", "-c", kCrashRestartingShell, "fake-camera", "setpriv", "--pdeathsig", "KILL"};
    argv.insert(argv.end(), {"gst-launch-1.0", "-q", "--no-fault", "videotestsrc", "is-live=true",
                             "pattern=" + picture.pattern, "!"});
    switch (format) {
        case FakeFormat::YUY2:
            argv.insert(argv.end(),
                        {"video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1", "!"});
            break;
        case FakeFormat::NV12:
            argv.insert(argv.end(),
                        {"video/x-raw,format=NV12,width=1280,height=720,framerate=30/1", "!"});
            break;
        case FakeFormat::MJPG:
            argv.insert(argv.end(),
                        {"video/x-raw,format=I420,width=1280,height=720,framerate=30/1", "!",
                         "jpegenc", "quality=" + std::to_string(picture.jpegQuality), "!"});
            break;
    }
    // gst-launch parses its arguments again as one pipeline text: the structure is quoted as a
    // whole and the description inside it once more, so a name with spaces survives.
    argv.insert(argv.end(),
                {"pipewiresink", "mode=provide",
                 "stream-properties=\"props,media.class=Video/Source,node.name=" + nodeName +
                     ",node.description=\\\"" + description + "\\\",media.role=Camera\""});
    return std::make_unique<ChildProcess>(argv);
}

std::string fakeCameraProblem() {
    ChildProcess inspect({"gst-inspect-1.0", "pipewiresink"});
    if (!inspect.started() || inspect.waitExit(20s) != 0) {
        return "GStreamer's pipewiresink is not installed";
    }
    return {};
}

}  // namespace orvane::testing
