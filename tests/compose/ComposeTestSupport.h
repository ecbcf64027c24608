#pragma once

// Reaching into the device source's renderer, and reading pixels back, for the frame tests.

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "OrvaneCameraExtension/OrvaneCameraExtensionProvider.h"
#include "platform/video/FourCharCode.h"
#include "platform/video/MediaTime.h"

namespace orvane {

class OrvaneCameraExtensionDeviceSourceTestAccess {
  public:
    using Source = OrvaneCameraExtensionDeviceSource;

    static void render(Source& s, video::PixelBuffer& into) { s.render(into); }
    static void composeBGRA(Source& s, video::PixelBuffer& into, const std::string& text) {
        s.composeBGRA(into, text, s.currentWebcamFrame());
    }
    static void drawCaptionBar(Source& s, const std::string& text, draw::DrawingContext& context,
                               int width, int height) {
        s.drawCaptionBar(text, context, width, height);
    }
    static std::optional<image::Image> webcamCIImage(Source& s) { return s.webcamCIImage(); }
    static video::PixelBufferRef currentWebcamFrame(Source& s) { return s.currentWebcamFrame(); }
    static image::Image compositeOverlay(Source& s, const image::BitmapImageRef& overlay,
                                         const image::Image& base) {
        return s.compositeOverlay(overlay, base);
    }
    static video::PixelBufferRef bgraScratchBuffer(Source& s) { return s.bgraScratchBuffer(); }
    static const video::PixelBufferRef& scratch(Source& s) { return s._bgraScratch; }
    static image::ImageContext& imageContext(Source& s) { return s._ciContext; }
    static const draw::Font& smallFont(Source& s) { return s._smallFont; }
    static const auto& captionLineCache(Source& s) { return s._captionLineCache; }
    static const auto& centeredLineCache(Source& s) { return s._centeredLineCache; }
    static CaptionStore& captions(Source& s) { return *s._captions; }

    // What the capture callback does with a new frame, with a chosen arrival time.
    static void storeFrame(Source& s, video::PixelBufferRef frame, double arrivedAt) {
        s.storeLatestFrame(std::move(frame), arrivedAt);
    }
    // A frame that has just arrived (stamped after it was made, however long making it took).
    static void storeFreshFrame(Source& s, video::PixelBufferRef frame) {
        storeFrame(s, std::move(frame), video::currentMediaTime());
    }
    static void drainCaptureQueue(Source& s) {
        s._captureQueue->sync([] {});
    }
};

namespace composetest {

using Access = OrvaneCameraExtensionDeviceSourceTestAccess;

struct Rgba {
    int b, g, r, a;
};

inline video::PixelBufferRef makeNV12() {
    return video::PixelBuffer::create(1280, 720, video::kPixelFormat420YpCbCr8BiPlanarVideoRange);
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

// An NV12 frame decoded back to BGRA (BT.601 video range), to check what clients receive.
inline video::PixelBufferRef decodeNV12(const video::PixelBuffer& nv12) {
    auto bgra = video::PixelBuffer::create(nv12.width(), nv12.height(), video::kPixelFormat32BGRA);
    libyuv::NV12ToARGB(nv12.baseAddressOfPlane(0), int(nv12.bytesPerRowOfPlane(0)),
                       nv12.baseAddressOfPlane(1), int(nv12.bytesPerRowOfPlane(1)),
                       bgra->baseAddress(), int(bgra->bytesPerRow()), int(nv12.width()),
                       int(nv12.height()));
    return bgra;
}

inline bool near(const Rgba& p, int r, int g, int b, int tolerance) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance &&
           std::abs(p.b - b) <= tolerance;
}

// A private shared folder for the caption files, made current through XDG_RUNTIME_DIR while the
// fixture lives; the session bus points nowhere, so nothing from the machine's session reaches the
// caption store.
class CaptionFolder {
  public:
    CaptionFolder() {
        char pattern[] = "/tmp/orvane-compose-XXXXXX";
        _root = mkdtemp(pattern);
        _folder = _root / "group.orvanelabs.translate";
        std::filesystem::create_directories(_folder);
        save("XDG_RUNTIME_DIR", _previousRuntimeDir);
        save("DBUS_SESSION_BUS_ADDRESS", _previousBus);
        setenv("XDG_RUNTIME_DIR", _root.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (_root / "no-bus").string()).c_str(), 1);
    }
    ~CaptionFolder() {
        restore("XDG_RUNTIME_DIR", _previousRuntimeDir);
        restore("DBUS_SESSION_BUS_ADDRESS", _previousBus);
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }
    void writeCaption(const std::string& json) const {
        std::ofstream(_folder / "camera-overlay-caption.json", std::ios::binary) << json;
    }
    std::filesystem::path imagePath() const { return _folder / "camera-overlay-image.png"; }

    const std::filesystem::path& folder() const { return _folder; }

  private:
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* value = getenv(name)) {
            into = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    std::filesystem::path _root;
    std::filesystem::path _folder;
    std::optional<std::string> _previousRuntimeDir;
    std::optional<std::string> _previousBus;
};

}  // namespace composetest
}  // namespace orvane
