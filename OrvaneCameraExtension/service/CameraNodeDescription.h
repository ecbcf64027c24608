#pragma once

#include <cstddef>
#include <string>

#include "OrvaneCameraExtension/service/ExtensionDevice.h"
#include "OrvaneCameraExtension/service/ExtensionProperties.h"
#include "OrvaneCameraExtension/service/PipeWireCameraNode.h"

namespace orvane::service {

// The name a device's stream is published under: stable across runs and daemon restarts.
std::string cameraNodeName(const ExtensionDevice& device, size_t streamIndex);

// How one stream of a device shows up in PipeWire: its node name and the node properties that
// desktop tools and browsers read (a "Video/Source" camera named after the device, with vendor,
// product and bus where the sources report them). Formats are left for the caller, who asks the
// stream's source for them on the client queue.
PipeWireCameraNode::Description cameraNodeDescription(const ExtensionDevice& device,
                                                      size_t streamIndex,
                                                      const ExtensionStream& stream,
                                                      const ProviderProperties& providerProperties,
                                                      const DeviceProperties& deviceProperties);

}  // namespace orvane::service
