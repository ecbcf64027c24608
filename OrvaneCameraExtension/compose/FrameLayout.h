#pragma once

// Where everything a frame shows stands, and its colours: the frame the renderer draws for, the
// overlay image, the card with the device name and the caption bar. Image coordinates: pixels,
// origin at the bottom-left corner, y upwards. For the renderer's sources only.

#include "OrvaneCameraExtension/device/CameraIdentity.h"
#include "platform/draw/Color.h"
#include "platform/geometry/Geometry.h"

namespace orvane {

// The frame every layer is drawn for, whatever the output buffer's size.
inline constexpr double kFrameWidth = kCameraWidth;
inline constexpr double kFrameHeight = kCameraHeight;

// The overlay image: 62 % of the frame's width, centred, its lower edge 4.5 % of the frame's
// height above the bottom, as the caption bar's.
inline constexpr double kOverlayWidth = 793.6;
inline constexpr geometry::Point kOverlayOrigin{243.2, 32.4};

// The dark card shown while no camera picture is fresh, and the device name on it.
inline constexpr draw::Color kCardColor{0.04, 0.04, 0.06, 1.0};
inline constexpr draw::Color kDeviceNameColor{0.5, 0.5, 0.55, 1.0};
inline constexpr double kDeviceNameMinimumX = 24;

// The caption bar: one line of text, cut at its beginning beyond 82 % of the frame's width, in a
// translucent rounded bar 28 pixels wider than the line on each side (24 from the frame's edges at
// most), 16 above and below the text, its lower edge 4.5 % of the frame's height above the bottom.
inline constexpr draw::Color kCaptionTextColor{1.0, 1.0, 1.0, 0.95};
inline constexpr draw::Color kCaptionBarColor{0.02, 0.02, 0.04, 0.72};
inline constexpr double kTruncationLimitFraction = 0.82;
inline constexpr double kBarSideMarginTotal = 48;
inline constexpr double kBarHorizontalInsetTotal = 56;
inline constexpr double kBarVerticalInsetTotal = 32;
inline constexpr double kBarBottomFraction = 0.045;
inline constexpr double kBarCornerRadius = 14;
inline constexpr double kTextBottomInset = 16;

// How far beyond the bar and the device name the rows drawn for them reach: glyphs of fallback
// fonts can rise above the caption font's ascent.
inline constexpr double kRowBandMargin = 24;

}  // namespace orvane
