#pragma once

#include <optional>
#include <string>

namespace orvane::service {

// Which lines a broken PipeWire connection is worth in the log. The daemon going away (a restart)
// is news every time. A connection that breaks because the camera itself could not take in what
// PipeWire sent (no descriptor left under a low `ulimit -n`: every app that starts streaming
// breaks it again) is said once with its cause, and again only when the cause changes; the
// reconnections in between are quiet.
//
// Pure decision logic; the host calls it on the PipeWire loop's thread.
class ConnectionLossLog {
  public:
    // The process's descriptors when the connection broke: its open files limit and how many it
    // holds open.
    struct Descriptors {
        unsigned long limit = 0;
        unsigned long open = 0;
    };
    // The connection broke with PipeWire's reason (a negative errno): the line to log, if any.
    // The limit is named in the line for a loss for want of descriptors. PipeWire reports a
    // message whose descriptors the kernel could not hand over (none left) as a protocol error, so
    // a protocol error while fewer descriptors are free than one message can carry is that want
    // too.
    std::optional<std::string> lost(int result, Descriptors descriptors);
    // The camera is published again after a loss: the line to log, if any.
    std::optional<std::string> reconnected();

  private:
    std::optional<int> _lastCause;  // of the last loss said, while it is not the daemon's
    bool _lossSaid = false;         // the current outage was logged
};

}  // namespace orvane::service
