#pragma once

// A private shared folder for caption-store tests: XDG_RUNTIME_DIR points at a fresh temporary
// folder for the test's duration, and no session bus is reachable, so a store created here
// reads only what the test writes and never depends on the machine's own session.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"
#include "OrvaneCameraExtension/captions/SharedContainer.h"
#include "captions/TestPng.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {

class CaptionStoreFixture : public ::testing::Test {
  protected:
    void SetUp() override { resetFolder(); }

  public:
    void restoreRuntimeDir() { _environment.restoreRuntimeDir(); }
    std::filesystem::path folder() const {
        return _environment.runtimeDir() / captions::kApplicationGroup;
    }
    std::filesystem::path captionPath() const { return folder() / captions::kCaptionFileName; }
    std::filesystem::path imagePath() const { return folder() / captions::kOverlayImageFileName; }

    void resetFolder() {
        std::filesystem::remove_all(folder());
        _environment.sharedFolder();
    }
    void writeCaption(const captions::CameraOverlayPayload& payload) {
        writeCaptionBytes(*payload.encode());
    }
    void writeCaptionBytes(const std::string& bytes) { writeFile(captionPath(), bytes); }
    void writeImage(uint32_t width = 1, uint32_t height = 1) {
        writeFile(imagePath(), blackBitmapPng(width, height));
    }

  private:
    ScopedEnvironment _environment;
};

}  // namespace orvane::testing
