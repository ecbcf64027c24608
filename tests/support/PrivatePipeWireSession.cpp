/*
 * Runs a message bus and PipeWire daemons of the test's own in a private directory, each group
 * under a supervisor process that supervise() starts and waits for. The bus is started once and
 * kept, while the daemons can be ended by kill() or stop() and brought back by start().
 * PrivateSessionTest starts a session before each test.
 */
#include "support/PrivatePipeWireSession.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "support/Poll.h"
#include "support/Skip.h"

namespace orvane::testing {

using namespace std::chrono_literals;

namespace {

// Starting the daemons takes seconds on a loaded machine; the script gives WirePlumber 30.
constexpr auto kReadyTimeout = 45s;

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

PrivatePipeWireSession::~PrivatePipeWireSession() {
    // Daemons go before the bus they were started with.
    _daemons.reset();
    _bus.reset();
}

std::string PrivatePipeWireSession::missingTools() {
    return missingTool({"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "setpriv"});
}

std::unique_ptr<ChildProcess> PrivatePipeWireSession::supervise(const char* what) const {
    auto supervisor = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_WITH_PIPEWIRE, what}, environment());
    const bool ready = waitUntil(
        [&] {
            // Also ends the wait when the supervisor exits, so a failed start need not take the
            // full 45 seconds. That is why running() is asked again below.
            return !supervisor->running() ||
                   supervisor->output().find("ready") != std::string::npos;
        },
        kReadyTimeout);
    if (!ready || !supervisor->running()) {
        return nullptr;
    }
    return supervisor;
}

bool PrivatePipeWireSession::start() {
    if (_dir.path().empty()) {
        return false;
    }
    if (!_bus && !(_bus = supervise("--bus"))) {
        return false;
    }
    // Ends the old daemons before new ones start; assignment alone would launch the new ones
    // first, in the same directory.
    _daemons.reset();
    _daemons = supervise("--daemons");
    return _daemons != nullptr;
}

void PrivatePipeWireSession::kill() {
    endDaemons(SIGUSR1);
}

void PrivatePipeWireSession::stop() {
    endDaemons(SIGTERM);
}

void PrivatePipeWireSession::endDaemons(int supervisorSignal) {
    if (_daemons) {
        // The supervisor ends its daemons (USR1: killed, TERM: told to stop) and returns once they
        // are gone.
        ::kill(_daemons->pid(), supervisorSignal);
        _daemons->waitExit(10s);
        // With the pointer empty, a second kill() or stop() does nothing, and logs() no longer has
        // supervisor output to show.
        _daemons.reset();
    }
}

EnvironmentChanges PrivatePipeWireSession::environment() const {
    return {"XDG_RUNTIME_DIR=" + _dir.path(), "PIPEWIRE_RUNTIME_DIR=" + _dir.path(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + _dir.path() + "/bus", "-PIPEWIRE_REMOTE"};
}

std::string PrivatePipeWireSession::logs() const {
    std::string text;
    for (const char* name : {"dbus", "pipewire", "wireplumber"}) {
        text += std::string(name) + ":\n" + fileText(_dir.path() + "/" + name + ".log") + "\n";
    }
    return text + "supervisor:\n" + (_daemons ? _daemons->output() : std::string());
}

void PrivateSessionTest::SetUp() {
    // A missing tool skips the test, whereas a session that fails to start with the tools present
    // fails it and prints the logs.
    if (auto missing = PrivatePipeWireSession::missingTools(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (auto missing = missingTool(extraTools()); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ASSERT_TRUE(_session.start()) << _session.logs();
}

}  // namespace orvane::testing
