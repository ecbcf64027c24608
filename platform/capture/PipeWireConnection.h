#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureTypes.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct spa_dict;

namespace orvane::capture {

// One connection to the PipeWire daemon with its own thread loop: the capture layer's way to ask
// the registry for cameras and to run a capture stream. Every PipeWire call on it is made with
// the loop locked (Lock); callbacks run on the loop's thread, also with the lock held.
//
// Every wait has a deadline, so a daemon that stops answering costs at most the timeout.
class PipeWireConnection {
  public:
    // Connects to the daemon named by the environment. nullptr and a description on failure.
    static std::shared_ptr<PipeWireConnection> open(CaptureError& error);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Holds the loop's lock for its lifetime.
    class Lock {
      public:
        explicit Lock(const PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pw_thread_loop* _loop;
    };

    pw_thread_loop* loop() const { return _loop; }
    pw_core* core() const { return _core; }

    // With the lock held: waits (releasing the lock meanwhile) until `ready` holds, the
    // connection breaks or `timeout` passes. Returns `ready()` at the end.
    bool waitLocked(std::chrono::milliseconds timeout, const std::function<bool()>& ready);
    // With the lock held: wakes waitLocked (for callbacks that change what it waits for).
    void signalLocked();
    // With the lock held: a round trip, so everything the daemon sent before it has arrived.
    // False on timeout or a broken connection.
    bool syncLocked(std::chrono::milliseconds timeout);
    // With the lock held: true once the daemon went away.
    bool brokenLocked() const { return _broken; }

    struct Hooks;

  private:
    PipeWireConnection() = default;

    pw_thread_loop* _loop = nullptr;
    pw_context* _context = nullptr;
    pw_core* _core = nullptr;
    std::unique_ptr<Hooks> _hooks;
    // Guarded by the loop's lock.
    bool _broken = false;
    int _pendingSeq = -1;
    bool _syncDone = false;
};

// A Video/Source node in the registry, with the properties the registry announced and, when
// asked for, the node's full properties.
struct VideoSourceNode {
    uint32_t id = 0;
    uint64_t serial = 0;
    std::map<std::string, std::string> properties;
};

// With the connection's lock held while it is made, used and destroyed: a registry of the
// connection that calls `added` for every Video/Source node global, those already there first, and
// `removed` for every global that goes (any global: the caller knows its ids). Both run on the
// loop's thread with the lock held. registry() is null when none could be had.
class VideoSourceWatch {
  public:
    struct Events {
        std::function<void(uint32_t id, uint64_t serial, const spa_dict* props)> added;
        std::function<void(uint32_t id)> removed;
    };

    VideoSourceWatch(PipeWireConnection& connection, Events events);
    ~VideoSourceWatch();
    VideoSourceWatch(const VideoSourceWatch&) = delete;
    VideoSourceWatch& operator=(const VideoSourceWatch&) = delete;

    pw_registry* registry() const { return _registry; }

    struct Hooks;

  private:
    Events _events;
    std::unique_ptr<Hooks> _hooks;
    pw_registry* _registry = nullptr;
};

// With the lock held: the Video/Source nodes present now, in the daemon's announcement order.
// `withDetails` binds each node to read its full properties (device bus, form factor...).
// Empty on timeout or a broken connection.
std::vector<VideoSourceNode> listVideoSourcesLocked(PipeWireConnection& connection,
                                                    bool withDetails,
                                                    std::chrono::milliseconds timeout);

}  // namespace orvane::capture
