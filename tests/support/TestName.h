#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace orvane::testing {

// A value-parameterised test's name made of its case's own words ("a probe is no reader" becomes
// a_probe_is_no_reader), so that the test list, ctest and a failure say what the case tests.
// GoogleTest allows letters, digits and '_' only.
inline std::string testName(std::string_view words) {
    std::string name;
    for (const char ch : words) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name.empty() ? "_" : name;
}

// The generator for INSTANTIATE_TEST_SUITE_P over cases that carry their words in `what`.
struct NameFromWhat {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& param) const {
        return testName(param.param.what);
    }
};

}  // namespace orvane::testing
