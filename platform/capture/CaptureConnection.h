#pragma once

namespace orvane::capture {

// The link between a session's input and one of its outputs, handed to the delegate with each
// frame.
class CaptureConnection {
  public:
    bool isEnabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

  private:
    bool _enabled = true;
};

}  // namespace orvane::capture
