#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/pipewire/PipeWireThreadLoop.h"

namespace orvane::pipewire {
class PipeWireConnection;
}

namespace orvane::capture {

class VideoSourceWatch;

// Watches PipeWire for cameras coming and going: calls `changed` each time a Video/Source node
// appears in the registry or leaves it, so its owner can look at the cameras again. The nodes
// present when the observer was made are taken as they are, without a call.
//
// `changed` runs on the observer's own PipeWire thread and must only hand work on (queue it),
// never block or call back into the observer. No call is made once destruction has begun.
//
// Threads: made, asked and destroyed on one thread at a time (the capture queue); what the watch's
// callbacks write on the loop's thread is guarded by the connection's loop lock.
class CaptureDeviceConnectionObserver {
  public:
    // nullptr when the daemon cannot be reached or does not answer.
    static std::unique_ptr<CaptureDeviceConnectionObserver> create(std::function<void()> changed);
    ~CaptureDeviceConnectionObserver();
    CaptureDeviceConnectionObserver(const CaptureDeviceConnectionObserver&) = delete;
    CaptureDeviceConnectionObserver& operator=(const CaptureDeviceConnectionObserver&) = delete;

    // Whether the node with this serial is in the registry now, as far as the events that have
    // arrived tell.
    bool isPresent(uint64_t objectSerial) const;
    // True once the daemon went away: nothing is watched any more.
    bool isBroken() const;

  private:
    explicit CaptureDeviceConnectionObserver(
        std::shared_ptr<pipewire::PipeWireConnection> connection);

    const std::shared_ptr<pipewire::PipeWireConnection> _connection;
    // The connection's loop, named here so that the fields below can say what guards them.
    pipewire::PipeWireThreadLoop& _threadLoop;
    std::unique_ptr<VideoSourceWatch> _watch GUARDED_BY(_threadLoop);
    // Registry id to object serial of the Video/Source nodes present.
    std::map<uint32_t, uint64_t> _videoSources GUARDED_BY(_threadLoop);
    // Off until the first round trip: the nodes already there are no change.
    bool _announcing GUARDED_BY(_threadLoop) = false;
};

}  // namespace orvane::capture
