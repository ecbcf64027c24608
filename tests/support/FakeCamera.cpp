#include "support/FakeCamera.h"

namespace orvane::testing {

std::unique_ptr<ChildProcess> startFakeCamera(const std::string& description, FakeFormat format,
                                              const std::string& nodeName,
                                              const FakeCameraPicture& picture) {
    std::vector<std::string> argv{
        "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=" + picture.pattern, "!"};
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
