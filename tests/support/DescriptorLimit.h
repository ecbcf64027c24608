#pragma once

// The camera run under a descriptor limit it reaches, in a build with UndefinedBehaviorSanitizer.
// Its check of an object's dynamic type (vptr) first makes sure the object's memory can be read,
// through a pipe it opens for the purpose; once the process has no descriptor left that pipe
// cannot be opened, and the check reports a valid object as one with an invalid vptr whose memory
// "cannot be printed" (a shared_ptr's control block, a source the host calls). The build lets that
// one check carry on after a report (CMakeLists.txt); a camera under such a limit gets
// kUbsanCarriesOn so that it does, and the test looks at what it reported with
// ubsanReportsBesidesTheReadProbe(). AddressSanitizer still stops it at a real use after free.

#include <sstream>
#include <string>
#include <vector>

namespace orvane::testing {

inline constexpr const char* kUbsanCarriesOn = "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0";

// UndefinedBehaviorSanitizer's reports in `output` other than the one its read probe makes for
// want of a descriptor: each "runtime error" line not followed by "object has invalid vptr" and
// "<memory cannot be printed>".
inline std::vector<std::string> ubsanReportsBesidesTheReadProbe(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::vector<std::string> reports;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("runtime error:") == std::string::npos) {
            continue;
        }
        const bool probe =
            i + 2 < lines.size() &&
            lines[i + 1].find("note: object has invalid vptr") != std::string::npos &&
            lines[i + 2].find("<memory cannot be printed>") != std::string::npos;
        if (!probe) {
            reports.push_back(lines[i]);
        }
    }
    return reports;
}

}  // namespace orvane::testing
