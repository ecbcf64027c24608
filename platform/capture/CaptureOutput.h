#pragma once

namespace orvane::capture {

// Where a capture session sends what its input produces.
class CaptureOutput {
  public:
    virtual ~CaptureOutput() = default;
};

}  // namespace orvane::capture
