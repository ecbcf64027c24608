#pragma once

#include <pipewire/pipewire.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/pipewire/PipeWireHandle.h"
#include "platform/pipewire/PipeWireThreadLoop.h"
#include "platform/util/Result.h"

namespace orvane::pipewire {

// One connection to the user's PipeWire daemon: a thread loop of its own, a context on it and the
// core, with round trips that have a deadline and the daemon's loss noticed (a broken pipe on the
// core). The camera service and capture each hold one; PipeWire itself is initialised once per
// process by the first.
//
// Threads: open() and the destructor on the owner's thread (without the lock); everything else
// with the loop's lock held, on the loop's thread (callbacks) or under Lock.
class PipeWireConnection {
  public:
    enum class Step { ThreadLoop, Context, StartLoop, Connect };
    // Why open() failed: the step, and errno as that step left it. Each user words it for its log.
    struct OpenError {
        Step step = Step::Connect;
        int errorNumber = 0;
    };

    // Connects to the daemon the environment names (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR,
    // XDG_RUNTIME_DIR); the failed step when it cannot.
    static util::Result<std::unique_ptr<PipeWireConnection>, OpenError> open(
        const std::string& threadName);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // The socket libpipewire connects to with the current environment.
    static std::string socketPath();
    // That socket for a message: "the PipeWire socket PATH (XDG_RUNTIME_DIR=DIR)", or "(...is not
    // set)".
    static std::string socketDescription();
    // Why connecting failed, for the user: the socket tried, the reason (no such socket, or
    // errno) and what to do next.
    static std::string connectFailure(int errorNumber);

    using Lock = PipeWireThreadLoop::Lock;
    PipeWireThreadLoop& threadLoop() const RETURN_CAPABILITY(_threadLoop) { return _threadLoop; }
    pw_loop* loop() const { return _threadLoop.loop(); }

    // Null while the daemon is gone and no reconnection succeeded.
    pw_core* core() const REQUIRES(_threadLoop) { return _core.get(); }
    bool broken() const REQUIRES(_threadLoop) { return _broken; }

    // A round trip: everything the daemon sent before it has arrived. False on timeout or a broken
    // connection.
    [[nodiscard]] bool roundTrip(std::chrono::milliseconds timeout) REQUIRES(_threadLoop);
    // Starts a round trip without waiting; `answered` runs on the loop's thread once it completes.
    void sync(std::function<void()> answered) REQUIRES(_threadLoop);
    // Waits (releasing the lock) until `ready` holds, the connection breaks or `timeout` passes.
    bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& ready)
        REQUIRES(_threadLoop);
    void signal() REQUIRES(_threadLoop) { _threadLoop.signal(); }

    // Run on the loop's thread: `lost` once per loss, when the daemon goes away or the client
    // library gives up on the socket, with the reason (a negative errno: -EPIPE when the daemon
    // went away); `failed` for any other error the daemon reports (object id, negative errno, its
    // message).
    void setHandlers(std::function<void(int)> lost,
                     std::function<void(uint32_t, int, const char*)> failed) REQUIRES(_threadLoop);
    // Whether an error event on a core says the core is dead: the daemon went away (-EPIPE), or
    // the client library gave up on the socket ("connection error": EMFILE when no descriptor was
    // left for a buffer). Anyone else listening on the core judges its errors by the same rule.
    static bool isLoss(uint32_t id, int res, const char* message);
    // After a loss: a new core on the same context and loop. False while the daemon is down.
    [[nodiscard]] bool reconnect() REQUIRES(_threadLoop);

  private:
    explicit PipeWireConnection(const std::string& threadName);
    [[nodiscard]] bool connectCore() REQUIRES(_threadLoop);

    static void onDone(void* data, uint32_t id, int seq);
    static void onError(void* data, uint32_t id, int seq, int res, const char* message);

    mutable PipeWireThreadLoop _threadLoop;
    PipeWireContext _context;
    pw_core_events _coreEvents{};
    PipeWireCore _core GUARDED_BY(_threadLoop);
    bool _broken GUARDED_BY(_threadLoop) = false;
    int _pendingSeq GUARDED_BY(_threadLoop) = -1;
    bool _synced GUARDED_BY(_threadLoop) = false;
    std::function<void()> _answered GUARDED_BY(_threadLoop);
    std::function<void(int)> _lost GUARDED_BY(_threadLoop);
    std::function<void(uint32_t, int, const char*)> _failed GUARDED_BY(_threadLoop);
};

}  // namespace orvane::pipewire
