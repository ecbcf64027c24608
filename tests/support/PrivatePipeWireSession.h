#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"

namespace orvane::testing {

// A private dbus-daemon, pipewire and wireplumber that the test owns and may kill and restart, in
// a runtime folder of its own. scripts/with-pipewire starts and supervises them (its --bus and
// --daemons modes), so this session has the test command's folders and readiness probe. Stops
// exactly the processes it started.
class PrivatePipeWireSession {
  public:
    PrivatePipeWireSession() = default;
    ~PrivatePipeWireSession();
    PrivatePipeWireSession(const PrivatePipeWireSession&) = delete;
    PrivatePipeWireSession& operator=(const PrivatePipeWireSession&) = delete;

    // The tools a session needs, said as a skip reason; empty when all are there.
    static std::string missingTools();

    // Starts the bus (once) and the two daemons; false when they did not come up in time.
    [[nodiscard]] bool start();
    // Ends pipewire and wireplumber the way a crash does.
    void kill();
    // Ends pipewire and wireplumber the way a session logout or a restart does (SIGTERM).
    void stop();

    // What a client of this session needs in its environment.
    EnvironmentChanges environment() const;
    // The supervisors' and daemons' logs, for a failure message.
    std::string logs() const;

  private:
    std::unique_ptr<ChildProcess> supervise(const char* what) const;
    void endDaemons(int supervisorSignal);

    TempDir _dir;
    std::unique_ptr<ChildProcess> _bus;
    std::unique_ptr<ChildProcess> _daemons;
};

// A test that needs a private session of its own: skipped when a tool it needs is missing (the
// session's or `extraTools()`), failed when the session does not come up.
class PrivateSessionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // What the test runs besides the session's daemons.
    virtual std::vector<std::string> extraTools() const { return {"pw-dump", "gst-launch-1.0"}; }

    PrivatePipeWireSession& session() { return _session; }

  private:
    PrivatePipeWireSession _session;
};

}  // namespace orvane::testing
