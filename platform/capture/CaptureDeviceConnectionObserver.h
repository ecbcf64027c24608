#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <pipewire/core.h>
#include <spa/utils/hook.h>

#include "platform/pipewire/PipeWireThreadLoop.h"

namespace orvane::pipewire {
class PipeWireConnection;
}

namespace orvane::capture {

class VideoSourceWatch;

// Watches PipeWire for cameras coming and going: calls `changed` each time a Video/Source node
// appears in the registry or leaves it, so its owner can look at the cameras again. The nodes
// present when the observer was made are taken as they are, without a call. Calls `lost` once
// when the daemon it watches goes away: it watches nothing more, and only a new observer (on the
// daemon that takes its place) sees the cameras again.
//
// Both run on the observer's own PipeWire thread and must only hand work on (queue it), never
// block or call back into the observer. No call is made once destruction has begun.
//
// Threads: made, asked and destroyed on one thread at a time (the capture queue); what the watch's
// callbacks write on the loop's thread is guarded by the connection's loop lock.
class CaptureDeviceConnectionObserver {
  public:
    struct Events {
        std::function<void()> changed;
        std::function<void()> lost;
    };

    // nullptr when the daemon cannot be reached or does not answer.
    static std::unique_ptr<CaptureDeviceConnectionObserver> create(Events events);
    ~CaptureDeviceConnectionObserver();
    CaptureDeviceConnectionObserver(const CaptureDeviceConnectionObserver&) = delete;
    CaptureDeviceConnectionObserver& operator=(const CaptureDeviceConnectionObserver&) = delete;

    // Whether the node with this serial is in the registry now, as far as the events that have
    // arrived tell.
    bool isPresent(uint64_t objectSerial) const;
    // True once the daemon went away: nothing is watched any more.
    bool isBroken() const;

  private:
    CaptureDeviceConnectionObserver(std::shared_ptr<pipewire::PipeWireConnection> connection,
                                    Events events);

    static void onCoreError(void* data, uint32_t id, int seq, int res, const char* message);

    const std::shared_ptr<pipewire::PipeWireConnection> _connection;
    // The connection's loop, named here so that the fields below can say what guards them.
    pipewire::PipeWireThreadLoop& _threadLoop;
    std::unique_ptr<VideoSourceWatch> _watch GUARDED_BY(_threadLoop);
    // Registry id to object serial of the Video/Source nodes present.
    std::map<uint32_t, uint64_t> _videoSources GUARDED_BY(_threadLoop);
    // Off until the first round trip: the nodes already there are no change.
    bool _announcing GUARDED_BY(_threadLoop) = false;
    const Events _events;
    // The daemon's loss arrives as an error on the connection's core, which the observer listens
    // to beside the connection itself; the hook is removed before the connection can go.
    pw_core_events _coreEvents{};
    spa_hook _coreListener GUARDED_BY(_threadLoop) = {};
    bool _lost GUARDED_BY(_threadLoop) = false;
};

}  // namespace orvane::capture
