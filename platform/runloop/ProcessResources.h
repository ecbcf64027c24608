#pragma once

namespace orvane::runloop {

// Fits the process into a modest address space (`ulimit -v`, a container's limit): every thread
// glibc's allocator sees gets an arena that reserves 64 MiB of address space, and every thread
// (ours, GLib's, PipeWire's, Pango's font loader) a stack as large as the main thread's limit
// (8 MiB). The camera's threads need neither: it keeps two arenas and gives new threads smaller
// stacks. Its picture buffers, fonts and images are what takes memory, not these reservations.
//
// First thing in main, before any thread starts.
void limitAddressSpaceReservations();

// Raises the soft limit on open descriptors to the hard one. Each client of the camera brings
// descriptors (buffers, activation events), and a soft limit set low by a shell or a wrapper
// would otherwise cost the PipeWire connection at the first client. Returns the limit now in
// force.
unsigned long raiseDescriptorLimit();

}  // namespace orvane::runloop
