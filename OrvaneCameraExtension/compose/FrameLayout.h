#pragma once

#include "platform/draw/Color.h"

namespace orvane {

// The dark card shown while no camera picture is fresh.
inline constexpr draw::Color kCardColor{0.04, 0.04, 0.06, 1.0};

}  // namespace orvane
