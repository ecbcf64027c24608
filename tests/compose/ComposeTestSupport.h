#pragma once

// Making camera frames and reading pixels back, for the frame tests.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/device/OrvaneCameraExtensionDeviceSource.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"
#include "support/DeviceSourceTestAccess.h"
#include "support/Nv12.h"
#include "support/TestEnvironment.h"

namespace orvane {

namespace composetest {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;

struct Rgba {
    int b, g, r, a;
};

// The clock of a source the frame tests make: it stands still until the test moves it, so that a
// picture stored as fresh stays fresh however long a busy machine takes to draw it.
class StillClock {
  public:
    double now() const { return _now->load(); }
    void advance(double seconds) { _now->store(_now->load() + seconds); }
    // Makes `source` read this clock; before anything runs on it.
    void drive(OrvaneCameraExtensionDeviceSource& source) const {
        Access(source).setClock([now = _now] { return now->load(); });
    }

  private:
    std::shared_ptr<std::atomic<double>> _now = std::make_shared<std::atomic<double>>(1000.0);
};

inline std::shared_ptr<OrvaneCameraExtensionDeviceSource> makeSource(
    const StillClock& clock = StillClock()) {
    auto source = std::make_shared<OrvaneCameraExtensionDeviceSource>(kDeviceLocalizedName);
    clock.drive(*source);
    return source;
}

inline video::PixelBufferRef makeNV12() {
    return video::PixelBuffer::create(kCameraWidth, kCameraHeight, video::kPixelFormatNV12);
}

// A camera frame whose pixel at (x, row from the top) is `color(x, row)` as {b, g, r}; opaque.
inline video::PixelBufferRef makeFrame(
    size_t width, size_t height,
    const std::function<std::array<uint8_t, 3>(size_t, size_t)>& color) {
    auto frame = video::PixelBuffer::create(width, height, video::kPixelFormat32BGRA);
    for (size_t row = 0; row < height; ++row) {
        uint8_t* p = frame->baseAddress() + row * frame->bytesPerRow();
        for (size_t x = 0; x < width; ++x) {
            const auto c = color(x, row);
            p[x * 4 + 0] = c[0];
            p[x * 4 + 1] = c[1];
            p[x * 4 + 2] = c[2];
            p[x * 4 + 3] = 255;
        }
    }
    return frame;
}

inline video::PixelBufferRef makeSolidFrame(size_t width, size_t height,
                                            std::array<uint8_t, 3> bgr) {
    return makeFrame(width, height, [bgr](size_t, size_t) { return bgr; });
}

// The pixel at (x, y) of a BGRA buffer in picture coordinates: origin bottom-left, y up.
inline Rgba pixelAt(const video::PixelBuffer& buffer, int x, int y) {
    const uint8_t* p = buffer.baseAddressOfPlane(0) +
                       size_t(int(buffer.height()) - 1 - y) * buffer.bytesPerRow() + size_t(x) * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
}

// The caption state of no caption file, for a renderer on its own: no caption, no previous line,
// no overlay image.
inline CaptionSnapshot noCaption() {
    return CaptionSnapshot(std::make_shared<const CaptionState>());
}

// NV12 frames decoded back to BGRA, to check what clients receive.
using testing::decodeNV12;

inline bool near(const Rgba& p, int r, int g, int b, int tolerance) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
}

// A private shared folder for the caption files, made current through XDG_RUNTIME_DIR while the
// fixture lives; the session bus points nowhere, so nothing from the machine's session reaches the
// caption store.
class CaptionFolder {
  public:
    CaptionFolder() : _folder(_environment.sharedFolder()) {}

    void writeCaption(const std::string& json) const {
        std::ofstream(_folder / "camera-overlay-caption.json", std::ios::binary) << json;
    }
    std::filesystem::path imagePath() const { return _folder / "camera-overlay-image.png"; }

    const std::filesystem::path& folder() const { return _folder; }

  private:
    testing::ScopedEnvironment _environment;
    std::filesystem::path _folder;
};

}  // namespace composetest
}  // namespace orvane
