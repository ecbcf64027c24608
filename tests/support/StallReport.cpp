// When a check fails while a camera process this test started still runs, the failure report
// gets that camera's threads: where each one waits is what a stall on a busy machine leaves
// behind, and it is gone once the test stops the camera.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/StallReport.h"

#include "support/ChildProcess.h"
#include "support/Skip.h"

namespace orvane::testing {
namespace {

// Linux cuts the name in /proc/PID/stat to 15 characters; this one has 13, so it can be compared
// whole.
constexpr const char* kCameraCommandName = "orvane-camera";

struct ProcessEntry {
    pid_t parent = 0;
    std::string name;
};

// Every process's parent and command name, from /proc/PID/stat ("pid (name) state ppid ...").
std::map<pid_t, ProcessEntry> processTable() {
    std::map<pid_t, ProcessEntry> table;
    DIR* proc = opendir("/proc");
    if (!proc) {
        return table;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Passes over entries that are not processes, such as "self" or "meminfo", where the
        // number does not reach the end of the name.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        // The last ')' ends the name, since a name may hold brackets itself: "7 (a) b) S 1" gives
        // the name "a) b" and parent 1.
        const auto close = text.rfind(')');
        // A process that ended after readdir listed it leaves the text empty and is left out.
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        table[pid_t(pid)] = {pid_t(parent), text.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
    return table;
}

std::vector<pid_t> camerasStartedBy(pid_t ancestor) {
    const auto table = processTable();
    std::vector<pid_t> cameras;
    for (const auto& [pid, entry] : table) {
        if (entry.name != kCameraCommandName) {
            continue;
        }
        // Climbs from parent to parent, so a camera started through a shell counts too: with test
        // 100, shell 101 and camera 102, the climb goes 101, 100 and matches. It gives up at pid 1
        // or at a parent that is not in the table.
        for (pid_t up = entry.parent; up > 1;) {
            if (up == ancestor) {
                cameras.push_back(pid);
                break;
            }
            const auto parent = table.find(up);
            up = parent == table.end() ? 0 : parent->second.parent;
        }
    }
    return cameras;
}

// GoogleTest calls the listener as each check reports its result, inside the running test, so the
// camera is examined before the test goes on to stop it.
class StallReport : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { _reported = false; }

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || _reported) {
            return;
        }
        // Set before looking for cameras, so the first failure uses up the test's one report even
        // when none is running.
        _reported = true;
        for (const pid_t camera : camerasStartedBy(getpid())) {
            if (!haveTool("gdb")) {
                std::cerr << "(the camera, pid " << camera
                          << ", still runs; install gdb to see its threads here)\n";
                return;
            }
            // gdb halts the camera while it prints the stacks, and lets it go on when the batch
            // ends; -nx keeps the user's gdb start-up files out.
            const auto stacks = runCommand({"gdb", "-p", std::to_string(camera), "-batch", "-nx",
                                            "-ex", "thread apply all bt"},
                                           std::chrono::seconds(120));
            std::cerr << "--- threads of the camera still running (pid " << camera << ") ---\n"
                      << stacks.output << "--- end of pid " << camera << " ---\n";
        }
    }

    bool _reported = false;
};

}  // namespace

void reportStallsOnFailure() {
    // The static's initialiser runs once however often this is called, so one listener is added;
    // GoogleTest owns and deletes it.
    static const bool registered = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new StallReport);
        return true;
    }();
    (void)registered;
}

}  // namespace orvane::testing
