#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::testing {

using namespace std::chrono_literals;

// How long a test waits for something that should happen soon, by default: generous, since a
// loaded machine (every core busy, sanitizers on) may take seconds for what takes milliseconds.
inline constexpr std::chrono::milliseconds kWaitLimit = 20s;

// Polls `done` every `interval` until it holds or `timeout` passed; returns its last value. The
// timeout only bounds a wait for something that should happen: no test asserts how long it took.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kWaitLimit,
                      std::chrono::milliseconds interval = 10ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace orvane::testing
