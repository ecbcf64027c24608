/*
 * Opens a PipeWire core on a loop thread of its own and tracks whether that core is still usable.
 * Requests go out under the loop's lock, and the answers arrive in onDone and onError on the
 * loop's thread, which update the shared flags and signal whoever sleeps in waitFor. A loss sets
 * _broken, which ends waits early and refuses new round trips until reconnect() installs another
 * core. The static helpers work out the socket path from the environment and word a failed
 * connection for the user.
 */
#include "platform/pipewire/PipeWireConnection.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace orvane::pipewire {

namespace {

// A new context and its connection fill their properties with the user's name through getpwuid(),
// whose result lives in one static buffer per process: two connections made at once (capture
// looking at cameras while the camera service reconnects) would write it together.
std::mutex& connectMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

PipeWireConnection::PipeWireConnection(const std::string& threadName) : _threadLoop(threadName) {
    _coreEvents.version = PW_VERSION_CORE_EVENTS;
    _coreEvents.done = &PipeWireConnection::onDone;
    _coreEvents.error = &PipeWireConnection::onError;
}

util::Result<std::unique_ptr<PipeWireConnection>, PipeWireConnection::OpenError>
PipeWireConnection::open(const std::string& threadName) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    std::unique_ptr<PipeWireConnection> connection(new PipeWireConnection(threadName));
    if (!connection->_threadLoop.valid()) {
        return OpenError{Step::ThreadLoop, errno};
    }
    {
        std::lock_guard connecting(connectMutex());
        connection->_context.reset(pw_context_new(connection->loop(), nullptr, 0));
    }
    if (!connection->_context) {
        return OpenError{Step::Context, errno};
    }
    if (!connection->_threadLoop.start()) {
        return OpenError{Step::StartLoop, errno};
    }
    // The loop's thread is running by now, so the core and its listener are set up under the lock.
    // Being declared after connection, the lock is released first when connectCore() fails, and
    // the destructor can then join the thread without holding it.
    Lock lock(connection->_threadLoop);
    if (!connection->connectCore()) {
        return OpenError{Step::Connect, errno};
    }
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    // Joining the loop's thread first: no callback runs while the core and context go.
    _threadLoop.stop();
    // Nothing is locked here: with the thread joined, no one else touches the guarded members, and
    // this tells the analysis so.
    _threadLoop.assertHeld();
    // The core goes before its context, since destroying a context also disconnects its cores and
    // would leave this handle pointing at freed memory.
    _core.reset();
    _context.reset();
}

// An absolute PIPEWIRE_REMOTE is taken as it is; any other name is placed in PIPEWIRE_RUNTIME_DIR,
// or else XDG_RUNTIME_DIR. With only XDG_RUNTIME_DIR=/run/user/1000 set, the result is
// /run/user/1000/pipewire-0. Empty variables count as unset, and with no folder the bare name is
// returned.
std::string PipeWireConnection::socketPath() {
    std::string name = environment("PIPEWIRE_REMOTE");
    if (name.empty()) {
        name = "pipewire-0";
    }
    if (name.front() == '/') {
        return name;
    }
    std::string dir = environment("PIPEWIRE_RUNTIME_DIR");
    if (dir.empty()) {
        dir = environment("XDG_RUNTIME_DIR");
    }
    return dir.empty() ? name : dir + "/" + name;
}

std::string PipeWireConnection::socketDescription() {
    const std::string runtimeDir = environment("XDG_RUNTIME_DIR");
    return "the PipeWire socket " + socketPath() +
           (runtimeDir.empty() ? " (XDG_RUNTIME_DIR is not set)"
                               : " (XDG_RUNTIME_DIR=" + runtimeDir + ")");
}

std::string PipeWireConnection::connectFailure(int errorNumber) {
    const std::string socket = socketPath();
    // errorNumber is worded only if the path exists; otherwise the message says "no such socket"
    // whatever errno was.
    const bool socketExists = access(socket.c_str(), F_OK) == 0;
    // A shell outside the login session (su, sudo -i, a container) has no runtime folder; with
    // one, the user's PipeWire is not running or the socket is another user's.
    const std::string next =
        environment("XDG_RUNTIME_DIR").empty() && environment("PIPEWIRE_RUNTIME_DIR").empty()
            ? "Run it inside your login session, or set XDG_RUNTIME_DIR "
              "(export XDG_RUNTIME_DIR=/run/user/$(id -u))."
            : "Is pipewire running for this user? Start it (systemctl --user start pipewire "
              "wireplumber), or run inside a private session (scripts/with-pipewire COMMAND).";
    return "Cannot reach PipeWire: connecting to " + socketDescription() + " failed (" +
           (socketExists ? std::string(std::strerror(errorNumber)) : "no such socket") + "). " +
           next;
}

bool PipeWireConnection::connectCore() {
    {
        std::lock_guard connecting(connectMutex());
        _core.reset(pw_context_connect(_context.get(), nullptr, 0));
    }
    if (!_core) {
        return false;
    }
    pw_core_add_listener(_core.get(), _core.listener(), &_coreEvents, this);
    // Cleared only once a new core is in place, so after a failed reconnection the connection
    // still counts as broken.
    _broken = false;
    return true;
}

bool PipeWireConnection::reconnect() {
    // Dropping the old core first also unhooks its listener, which frees the handle's single hook
    // for the next core.
    _core.reset();
    return connectCore();
}

bool PipeWireConnection::roundTrip(std::chrono::milliseconds timeout) {
    if (!_core || _broken) {
        return false;
    }
    _synced = false;
    // Only one round trip is tracked at a time: this one replaces a pending sync(), whose callback
    // will then not run.
    _answered = nullptr;
    _pendingSeq = pw_core_sync(_core.get(), PW_ID_CORE, 0);
    if (_pendingSeq < 0) {
        return false;
    }
    return waitFor(timeout, [this]() REQUIRES(_threadLoop) { return _synced; }) && _synced;
}

// On a missing or broken core the callback is dropped without being called. A later sync() or
// roundTrip() likewise replaces one that is still pending.
void PipeWireConnection::sync(std::function<void()> answered) {
    if (!_core || _broken) {
        return;
    }
    _synced = false;
    _answered = std::move(answered);
    _pendingSeq = pw_core_sync(_core.get(), PW_ID_CORE, 0);
}

// A break wakes the wait, but the result is still ready() alone, so a loss reads as false unless
// the condition was met anyway. Call it off the loop's thread, which has to stay free to dispatch
// the events being waited for.
bool PipeWireConnection::waitFor(std::chrono::milliseconds timeout,
                                 const std::function<bool()>& ready) {
    return _threadLoop.waitFor([&]() REQUIRES(_threadLoop) { return ready() || _broken; },
                               timeout) &&
           ready();
}

void PipeWireConnection::setHandlers(std::function<void(int)> lost,
                                     std::function<void(uint32_t, int, const char*)> failed) {
    _lost = std::move(lost);
    _failed = std::move(failed);
}

void PipeWireConnection::onDone(void* data, uint32_t id, int seq) {
    auto* self = static_cast<PipeWireConnection*>(data);
    self->_threadLoop.assertHeld();
    // Answers to superseded requests are ignored: if sequence 5 was replaced by 6, the done event
    // for 5 changes nothing.
    if (id != PW_ID_CORE || seq != self->_pendingSeq) {
        return;
    }
    self->_synced = true;
    self->_threadLoop.signal();
    // The callback is taken out before it runs, so it may call sync() itself without its new
    // callback being wiped afterwards.
    if (auto answered = std::exchange(self->_answered, nullptr)) {
        answered();
    }
}

bool PipeWireConnection::isLoss(uint32_t id, int res, const char* message) {
    return id == PW_ID_CORE &&
           (res == -EPIPE || (message && std::string_view(message) == "connection error"));
}

void PipeWireConnection::onError(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<PipeWireConnection*>(data);
    self->_threadLoop.assertHeld();
    // A dead core: only reconnecting publishes the camera again.
    if (!isLoss(id, res, message)) {
        if (self->_failed) {
            self->_failed(id, res, message);
        }
        return;
    }
    // One loss can raise several errors; the flag lets only the first reach _lost, until
    // connectCore() clears it.
    if (self->_broken) {
        return;
    }
    self->_broken = true;
    self->_threadLoop.signal();
    if (self->_lost) {
        self->_lost(res);
    }
}

}  // namespace orvane::pipewire
