#pragma once

namespace orvane::testing {

// From now on, a failed check in a test that has a camera process running prints that camera's
// threads (with gdb) beside the failure. Called for every child a test starts; once is enough.
void reportStallsOnFailure();

}  // namespace orvane::testing
