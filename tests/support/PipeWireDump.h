#pragma once

// What the test session's PipeWire publishes, read through pw-dump as any user would.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace orvane::testing {

// The PipeWire node called `nodeName`, as pw-dump shows it; null when it is not there.
nlohmann::json findNode(const std::string& nodeName, const EnvironmentChanges& changes = {});

bool waitForNode(const std::string& nodeName, std::chrono::milliseconds timeout,
                 const EnvironmentChanges& changes = {});

// The object.serial of the node called `nodeName` (pw-dump gives it as a number or a text);
// nullopt when the node or its serial is not there.
std::optional<std::string> nodeSerial(const std::string& nodeName,
                                      const EnvironmentChanges& changes = {});

// The environment that makes pw-v4l2 open the node called `nodeName`: PipeWire 0.3's V4L2
// wrapper takes only the node's numeric object.serial (a name is ignored and the first camera
// opened). Empty when the node is not there.
std::string v4l2Target(const std::string& nodeName);

}  // namespace orvane::testing
