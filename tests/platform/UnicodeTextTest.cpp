#include <gtest/gtest.h>

#include <string>

#include "platform/util/UnicodeText.h"

namespace orvane::util {
namespace {

using namespace std::string_literals;

TEST(UnicodeText, CanonicallyEquivalentTextsAreEqualAndOthersAreNot) {
    struct Case {
        std::string a, b;
        bool equivalent;
    };
    const Case cases[] = {
        {"caf\u00e9", "cafe\u0301", true},  // precomposed vs combining accent
        {"\u1e69", "s\u0323\u0307", true},  // reordered combining marks
        {"\uac00", "\u1100\u1161", true},   // Hangul syllable vs jamo
        {"caf\u00e9", "cafe", false},
        {"\ufb01", "fi", false},  // compatibility only, not canonical
        {"", "", true},
        {" ", "", false},
        {"a\0x"s, "a\0x"s, true},
        {"a\0x"s, "a\0y"s, false},  // a NUL does not end the comparison
        {"e\u0301\0e\u0301"s, "\u00e9\0\u00e9"s, true},
        {"\xff\xfe", "\xff\xfe", true},  // not UTF-8: compared as bytes
        {"\xff\xfe", "\xff\xfd", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
        EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equivalent) << c.b << " / " << c.a;
    }
}

// Long texts (a growing transcript) differ in a few places: where they differ decides, including
// marks that combine with, and reorder next to, what the texts share.
TEST(UnicodeText, LongTextsAreComparedWhereTheyDiffer) {
    std::string body;
    while (body.size() < 100000)
        body += "words \u00e9t\u00e9 ";
    struct Case {
        const char* name;
        std::string a, b;
        bool equivalent;
    };
    const Case cases[] = {
        {"grown by a word", body, body + "more", false},
        {"short and long", "word", body, false},
        {"accent composed at the end", body + "caf\u00e9", body + "cafe\u0301", true},
        {"accent composed at the start", "caf\u00e9" + body, "cafe\u0301" + body, true},
        {"marks in another order in the middle", body + "s\u0323\u0307" + body,
         body + "s\u0307\u0323" + body, true},
        {"one mark more in the middle", body + "e\u0301\u0301" + body, body + "\u00e9" + body,
         false},
        {"a mark after the shared end", body + "e", body + "e\u0301", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(canonicallyEquivalent(c.a, c.b), c.equivalent) << c.name;
        EXPECT_EQ(canonicallyEquivalent(c.b, c.a), c.equivalent) << c.name;
        EXPECT_EQ(canonicalForm(c.a) == canonicalForm(c.b), c.equivalent) << c.name;
    }
}

}  // namespace
}  // namespace orvane::util
