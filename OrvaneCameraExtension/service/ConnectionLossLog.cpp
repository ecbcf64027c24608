#include "OrvaneCameraExtension/service/ConnectionLossLog.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane::service {

std::optional<std::string> ConnectionLossLog::lost(int result, unsigned long openFilesLimit) {
    const int cause = result < 0 ? -result : result;
    if (cause == EPIPE || cause == 0) {
        _lastCause.reset();
        _lossSaid = true;
        return std::string("Orvane Camera: lost the connection to PipeWire; reconnecting");
    }
    if (_lastCause == cause) {
        _lossSaid = false;
        return std::nullopt;
    }
    _lastCause = cause;
    _lossSaid = true;
    if (cause == EMFILE || cause == ENFILE) {
        return "Orvane Camera: the connection to PipeWire broke for want of file descriptors (" +
               std::string(std::strerror(cause)) + "; the open files limit is " +
               std::to_string(openFilesLimit) +
               ", ulimit -n): apps that stream get no picture until it is raised; reconnecting "
               "without saying so again";
    }
    return "Orvane Camera: the connection to PipeWire broke (" + std::string(std::strerror(cause)) +
           "); reconnecting without saying so again while the cause stays the same";
}

std::optional<std::string> ConnectionLossLog::reconnected() {
    if (!std::exchange(_lossSaid, false)) {
        return std::nullopt;
    }
    return std::string("Orvane Camera: reconnected to PipeWire; the camera is published again");
}

}  // namespace orvane::service
