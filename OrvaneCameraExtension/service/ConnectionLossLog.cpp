/*
 * Decides, for each loss and recovery of the PipeWire connection, between a log line and silence.
 * lost() sorts the error into a closed connection, a shortage of descriptors or another cause, and
 * compares it with the cause remembered from before. It also records whether it spoke, and
 * reconnected() uses that up, so a recovery is announced only after a loss that was.
 */
#include "OrvaneCameraExtension/service/ConnectionLossLog.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane::service {

namespace {
// The most descriptors one PipeWire protocol message carries.
constexpr unsigned long kDescriptorsInOneMessage = 28;

bool shortOfDescriptors(int cause, ConnectionLossLog::Descriptors descriptors) {
    if (cause == EMFILE || cause == ENFILE) {
        return true;
    }
    // With a limit of 1024, 996 open descriptors count as short (996 + 28 = 1024) and 995 do not.
    // A limit of 0 never does.
    return cause == EPROTO && descriptors.limit > 0 &&
           descriptors.open + kDescriptorsInOneMessage >= descriptors.limit;
}
}  // namespace

std::optional<std::string> ConnectionLossLog::lost(int result, Descriptors descriptors) {
    int cause = result < 0 ? -result : result;
    int reason = cause;  // the errno the line names
    if (cause == EPIPE || cause == 0) {
        // Forgetting the cause here means the next break for a shortage or another error is
        // logged, even if it repeats one from before this loss.
        _lastCause.reset();
        _lossSaid = true;
        return std::string("Orvane Camera: lost the connection to PipeWire; reconnecting");
    }
    if (shortOfDescriptors(cause, descriptors)) {
        // The line names EMFILE in place of a protocol error, while ENFILE keeps its own text;
        // both compare as the same cause below.
        reason = cause == EPROTO ? EMFILE : cause;
        cause = EMFILE;  // one cause, however PipeWire came to report it
    }
    if (_lastCause == cause) {
        _lossSaid = false;
        return std::nullopt;
    }
    _lastCause = cause;
    _lossSaid = true;
    if (cause == EMFILE) {
        std::string line =
            "Orvane Camera: the connection to PipeWire broke for want of file "
            "descriptors (";
        line.append(std::strerror(reason))
            .append("; the open files limit is ")
            .append(std::to_string(descriptors.limit))
            .append(
                ", ulimit -n): apps that stream get no picture until it is raised; "
                "reconnecting without saying so again");
        return line;
    }
    std::string line = "Orvane Camera: the connection to PipeWire broke (";
    line.append(std::strerror(cause))
        .append("); reconnecting without saying so again while the cause stays the same");
    return line;
}

std::optional<std::string> ConnectionLossLog::reconnected() {
    if (!std::exchange(_lossSaid, false)) {
        return std::nullopt;
    }
    return std::string("Orvane Camera: reconnected to PipeWire; the camera is published again");
}

}  // namespace orvane::service
