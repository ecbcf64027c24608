#pragma once

// "orvane-caption status": what Orvane Camera would show now and who watches it.

namespace orvane::tools {

// Prints the caption and overlay image the camera would show with the files published now, and
// whether the camera runs in the user's PipeWire and which apps stream from it. Returns the exit
// status: 0, or 1 when PipeWire cannot be reached (what was read from the files is printed first).
int printCaptionStatus();

}  // namespace orvane::tools
