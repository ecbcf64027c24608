#pragma once

#include <string>
#include <vector>

namespace orvane::testing {

// True when `tool` is an executable file in PATH.
bool haveTool(const std::string& tool);

// The first of `tools` that is not installed, said as a skip reason; empty when all are there.
// A test that lacks one reports itself skipped (GTEST_SKIP() << reason), never passed.
std::string missingTool(const std::vector<std::string>& tools);

// Why the test command's PipeWire session cannot be used, or empty when it can: no runtime folder,
// no PipeWire socket in it, or one of `tools` missing. Tests and benchmarks alike skip with it.
std::string sessionProblem(const std::vector<std::string>& tools = {});

}  // namespace orvane::testing
