#include <gtest/gtest.h>

#include <string>

#include "platform/util/UnicodeText.h"

namespace orvane {
namespace {

using namespace std::string_literals;

TEST(UnicodeText, CanonicallyEquivalentTextsAreEqualAndOthersAreNot) {
    struct Case {
        std::string a, b;
        bool equivalent;
    };
    const Case cases[] = {
        {"caf\u00e9", "cafe\u0301", true},                // precomposed vs combining accent
        {"\u1e69", "s\u0323\u0307", true},                // reordered combining marks
        {"\uac00", "\u1100\u1161", true},                 // Hangul syllable vs jamo
        {"caf\u00e9", "cafe", false},
        {"\ufb01", "fi", false},                          // compatibility only, not canonical
        {"", "", true},
        {" ", "", false},
        {"a\0x"s, "a\0x"s, true},
        {"a\0x"s, "a\0y"s, false},                        // a NUL does not end the comparison
        {"e\u0301\0e\u0301"s, "\u00e9\0\u00e9"s, true},
        {"\xff\xfe", "\xff\xfe", true},                   // not UTF-8: compared as bytes
        {"\xff\xfe", "\xff\xfd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
        EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equivalent) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace orvane
