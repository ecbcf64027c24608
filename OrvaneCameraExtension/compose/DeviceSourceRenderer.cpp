// Frame composition. Until the renderer lands, frames leave the pool as they come.

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"

namespace orvane {

void OrvaneCameraExtensionDeviceSource::render(video::PixelBuffer&) {}

}  // namespace orvane
