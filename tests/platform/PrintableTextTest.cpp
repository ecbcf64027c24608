// Text from other programs, printed where a terminal would act on control characters.

#include <gtest/gtest.h>

#include "platform/util/PrintableText.h"

namespace orvane::util {
namespace {

TEST(PrintableTextTest, EscapesControlCharactersAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"USB Webcam", "USB Webcam"},
        {"Caméra 前 📷", "Caméra 前 📷"},
        {"cam\n* Fake", "cam\\x0a* Fake"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"del\x7f", "del\\x7f"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withControlCharactersEscaped(c.text), c.printed);
    }
}

}  // namespace
}  // namespace orvane::util
