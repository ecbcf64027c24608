#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::service {

// Whether another process reads the V4L2 loopback device the camera writes into, worked out from
// what the kernel reports about the device node. Like the PipeWire consumers, readers only turn
// the frame clock on and off; this class decides when, and knows nothing of devices or files.
//
// Two kinds of report exist:
// - v4l2loopback's client-usage event (newer releases): how many readers stream. Exact, so once
//   the first one arrives it alone counts.
// - inotify on the device node (every release): each open and close by anyone but the writer.
//   Apps that list cameras (a browser enumerating devices, PipeWire's V4L2 monitor) open the
//   device for a moment to read its capabilities, which looks the same as a reader. An opener
//   counts as a reader only once some opener has held the device for `probeDebounceNs` without
//   the count falling to zero; the moment the count falls to zero, the readers are gone (the
//   stream's own stop delay then keeps a reader that reopens at once from restarting the clock).
//   PipeWire's own holds are no readers: when WirePlumber publishes the device as a node anyway,
//   the daemon keeps it open for as long as the node lives, and no app reads through it (nobody
//   can stream from that node). The caller says how many openers those are; only the openers
//   beyond them count.
//
// Times are host-clock nanoseconds passed in by the caller, so tests decide by events.
//
// Threads: one owner (the loopback output's watcher thread); no locking.
class LoopbackReaderTracker {
  public:
    enum class Change { None, ReadersArrived, ReadersGone };

    explicit LoopbackReaderTracker(uint64_t probeDebounceNs) : _probeDebounceNs(probeDebounceNs) {}

    enum class NodeReport { Opened, Closed };

    // inotify: another process opened or closed the device node.
    Change opened(uint64_t nowNs);
    Change closed(uint64_t nowNs);
    // Reports read together, in order, and how many of the openers are PipeWire's (its daemon or
    // session manager) as counted from the processes after reading them, so that the count
    // already shows every report: judged as one change, so that no reader seems to come or go
    // half way through.
    Change reportsRead(const std::vector<NodeReport>& reports,
                       std::optional<uint32_t> pipeWireHolds, uint64_t nowNs);
    // `openers` other processes held the device before its opens and closes were watched. They
    // count as openers from `nowNs` on, like one that opened then.
    Change alreadyOpen(uint32_t openers, uint64_t nowNs);
    // Of the openers, `holders` are PipeWire's, counted with no report pending.
    Change pipeWireHolds(uint32_t holders, uint64_t nowNs);
    // The client-usage event: how many readers stream now.
    Change usageReported(uint32_t streamingReaders);
    // The moment deadlineNs() named (or later) has come.
    Change timeReached(uint64_t nowNs);
    // The device went away, or is being watched afresh: nobody reads, counting starts over.
    Change deviceLost();

    // When timeReached() must be called next, if at all.
    std::optional<uint64_t> deadlineNs() const;
    bool reading() const { return _reading; }
    uint32_t openers() const { return _openers; }

  private:
    // Openers that may be readers: those beyond PipeWire's own.
    uint32_t possibleReaders() const { return _openers > _pipeWire ? _openers - _pipeWire : 0; }
    // Recounts after the openers changed: the debounce starts when possible readers appear, and
    // reading ends when none is left.
    Change openersChanged(uint32_t possibleBefore, uint64_t nowNs);
    Change setReading(bool reading);

    const uint64_t _probeDebounceNs;
    bool _usageKnown = false;  // the driver sends client-usage events: inotify no longer counts
    uint32_t _openers = 0;
    uint32_t _pipeWire = 0;     // openers that are PipeWire's own
    uint64_t _openSinceNs = 0;  // when the possible readers last rose from zero
    bool _reading = false;
};

}  // namespace orvane::service
