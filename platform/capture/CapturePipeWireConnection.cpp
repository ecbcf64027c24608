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

}  // namespace

std::shared_ptr<PipeWireConnection> captureConnection(CaptureError& error) {
    SharedConnection& state = sharedConnection();
    util::MutexLocker guard(state.mutex);
    auto& shared = state.connection;
    auto& sharedSocket = state.socket;
    const std::string socket = PipeWireConnection::socketPath();
    if (shared && sharedSocket == socket) {
        PipeWireConnection::Lock lock(shared->threadLoop());
        if (!shared->broken()) {
            return shared;
        }
    }
    shared.reset();
    PipeWireConnection::Failure failure;
    std::unique_ptr<PipeWireConnection> opened =
        PipeWireConnection::open("orvane-capture", failure);
    if (!opened) {
        switch (failure.step) {
            case PipeWireConnection::Step::ThreadLoop:
            case PipeWireConnection::Step::StartLoop:
                error.localizedDescription = "Cannot start the PipeWire thread loop";
                break;
            case PipeWireConnection::Step::Context:
                error.localizedDescription = "Cannot create the PipeWire context";
                break;
            case PipeWireConnection::Step::Connect:
                error.localizedDescription =
                    std::string("Cannot connect to the PipeWire daemon: ") +
                    std::strerror(failure.errorNumber);
                break;
        }
        return nullptr;
    }
    shared = std::move(opened);
    sharedSocket = socket;
    return shared;
}

}  // namespace orvane::capture
