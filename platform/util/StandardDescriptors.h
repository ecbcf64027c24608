#pragma once

namespace orvane::util {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A program started with its
// standard streams closed (`prog >&- 2>&-`, a careless service wrapper) would otherwise hand
// those numbers to the first files and sockets it opens, and its log lines, written to "standard
// error", would land in a PipeWire socket or a caption file. Call it first thing in main, before
// anything opens a descriptor. False when /dev/null cannot be opened, in which case nothing can
// be reported either.
//
// Main thread, before any other thread exists.
[[nodiscard]] bool openClosedStandardDescriptors();

}  // namespace orvane::util
