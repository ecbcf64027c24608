/*
 * Keeps one PipeWire connection for its callers while it works, and replaces it when it no longer
 * fits. One mutex-guarded state holds the connection together with the socket path it was opened
 * for. captureConnection() holds that mutex through both the check and the opening, so two threads
 * that call at once cannot open two connections. A failed opening comes back as a text with the
 * errno's meaning.
 */
#include "platform/capture/CapturePipeWireConnection.h"

#include <cstring>
#include <string>

#include "platform/util/Mutex.h"

namespace orvane::capture {

namespace {

struct SharedConnection {
    util::Mutex mutex;
    std::shared_ptr<PipeWireConnection> connection GUARDED_BY(mutex);
    std::string socket GUARDED_BY(mutex);
};

// Never destroyed: the capture queue may still ask for the connection while the process exits,
// after static destructors have run.
SharedConnection& sharedConnection() {
    static auto* state = new SharedConnection;
    return *state;
}

// "What failed (the errno's text)", or only what failed when no errno came with it.
std::string withCause(const char* what, const PipeWireConnection::OpenError& failure) {
    std::string line = what;
    if (failure.errorNumber != 0) {
        line.append(" (").append(std::strerror(failure.errorNumber)).append(")");
    }
    return line;
}

}  // namespace

util::Result<std::shared_ptr<PipeWireConnection>, CaptureError> captureConnection() {
    SharedConnection& state = sharedConnection();
    util::MutexLocker guard(state.mutex);
    auto& shared = state.connection;
    auto& sharedSocket = state.socket;
    const std::string socket = PipeWireConnection::socketPath();
    if (shared && sharedSocket == socket) {
        // broken() is read under the loop's lock, taken while the state mutex is held: mutex
        // first, loop lock second.
        PipeWireConnection::Lock lock(shared->threadLoop());
        if (!shared->broken()) {
            return shared;
        }
    }
    // Emptied before the opening, so a failure leaves nothing stored and the next call tries
    // again. Callers that still hold the old connection keep it alive.
    shared.reset();
    auto opened = PipeWireConnection::open("orvane-capture");
    if (!opened) {
        const PipeWireConnection::OpenError& failure = opened.error();
        switch (failure.step) {
            case PipeWireConnection::Step::ThreadLoop:
            case PipeWireConnection::Step::StartLoop:
                return CaptureError{withCause("Cannot start the PipeWire thread loop", failure)};
            case PipeWireConnection::Step::Context:
                return CaptureError{withCause("Cannot create the PipeWire context", failure)};
            case PipeWireConnection::Step::Connect:
                break;
        }
        return CaptureError{PipeWireConnection::connectFailure(failure.errorNumber)};
    }
    shared = std::move(*opened);
    sharedSocket = socket;
    return shared;
}

}  // namespace orvane::capture
