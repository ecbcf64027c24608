/*
 * Pins down the JSON form of a caption record from both sides. A table of documents, each with the
 * record it must give or nullopt, drives decode. The other tests check the exact bytes encode
 * writes, that its output decodes to an equal record, and that it refuses invalid UTF-8. The
 * reader accepts more than the writer's own layout: other member orders, white space, unknown
 * members and a null identifier.
 */
#include <gtest/gtest.h>

#include "OrvaneCameraExtension/captions/CameraOverlayPayload.h"

namespace orvane::captions {
namespace {

using namespace std::string_literals;

// The braces fill the members by position, so swapping the two bool arguments would still compile
// and quietly change what a case expects.
CameraOverlayPayload record(bool active, std::string text, bool isPartial,
                            std::optional<std::string> utteranceId) {
    return CameraOverlayPayload{active, std::move(text), isPartial, std::move(utteranceId)};
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::optional<CameraOverlayPayload> expected;  // nullopt: the document is refused
};

// Serves the first row of the reader table and the writer test, which use the same JSON text, so
// both directions are held to one document.
const CameraOverlayPayload kHello = record(true, "Hello world", true, "u-42");
// Absent and null identifiers both read as this record. An empty string is a different value and
// stays one, as the empty identifier row shows.
const CameraOverlayPayload kHelloNoId = record(true, "Hello world", true, std::nullopt);

// Literals with the s suffix keep their embedded NUL bytes. Without it the conversion to
// std::string would stop at the first NUL, and the row would test a shorter document than the one
// written here.
std::vector<ReadCase> readCases() {
    // Rows up to the blank line must be read, those after it refused. Unknown members may repeat
    // and nest, but must still be valid JSON in valid UTF-8. Recognised names count only at the
    // top level, in their exact case, and may appear once, even when the repeated value is null.
    // One leading byte-order mark is skipped, a second is an error. The 100000 nested arrays could
    // exhaust the stack of a reader that recurses once per level.
    return {
        {"worked example",
         R"({"active":true,"text":"Hello world","isPartial":true,"utteranceId":"u-42"})", kHello},
        {"reverse order",
         R"({"utteranceId":"u-42","isPartial":true,"text":"Hello world","active":true})", kHello},
        {"no identifier", R"({"active":true,"text":"Hello world","isPartial":true})", kHelloNoId},
        {"null identifier",
         R"({"active":true,"text":"Hello world","isPartial":true,"utteranceId":null})", kHelloNoId},
        {"empty identifier", R"({"active":false,"text":"","isPartial":false,"utteranceId":""})",
         record(false, "", false, "")},
        {"extra object and array members",
         R"({"x":{"a":[1,{"b":null}]},"active":true,"y":[true,"s"],"text":"Hello world","isPartial":true,"z":null})",
         kHelloNoId},
        {"white space around",
         " \t\r\n{ \"active\" : true , \"text\":\"Hello world\",\"isPartial\":true}\n\n ",
         kHelloNoId},
        {"text kept exactly",
         R"({"active":true,"text":"  two\nlines \ud83d\ude00 \u00e9\t","isPartial":false})",
         record(true, "  two\nlines \xF0\x9F\x98\x80 \xC3\xA9\t", false, std::nullopt)},
        {"raw UTF-8 outside the BMP",
         "{\"active\":true,\"text\":\"\xF0\x9F\x91\x8B "
         "\xE4\xBD\xA0\xE5\xA5\xBD\",\"isPartial\":false}",
         record(true, "\xF0\x9F\x91\x8B \xE4\xBD\xA0\xE5\xA5\xBD", false, std::nullopt)},
        {"escaped NUL kept",
         R"({"active":true,"text":"a\u0000b","isPartial":false,"utteranceId":"x\u0000"})",
         record(true, "a\0b"s, false, "x\0"s)},
        {"duplicate unknown member ignored",
         R"({"n":1,"n":2,"active":true,"text":"Hello world","isPartial":true})", kHelloNoId},
        {"nested recognised names ignored",
         R"({"o":{"active":1,"active":2},"active":true,"text":"Hello world","isPartial":true})",
         kHelloNoId},
        {"deeply nested ignored member",
         R"({"active":true,"text":"Hello world","isPartial":true,"deep":)" +
             std::string(100000, '[') + std::string(100000, ']') + "}",
         kHelloNoId},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF{\"active\":true,\"text\":\"Hello world\",\"isPartial\":true}", kHelloNoId},

        {"empty file", "", std::nullopt},
        {"only white space", " \n\t ", std::nullopt},
        {"top-level array", R"([{"active":true,"text":"","isPartial":false}])", std::nullopt},
        {"top-level string", R"("active")", std::nullopt},
        {"top-level null", "null", std::nullopt},
        {"cut off", R"({"active":true,"text":"Hello wo)", std::nullopt},
        {"cut off after a member", R"({"active":true,"text":"Hello world",)", std::nullopt},
        {"text after the object", R"({"active":true,"text":"","isPartial":false} x)", std::nullopt},
        {"second object", R"({"active":true,"text":"","isPartial":false}{})", std::nullopt},
        {"NUL inside the object", "{\"active\":true,\0\"text\":\"\",\"isPartial\":false}"s,
         std::nullopt},
        {"NUL after the object", "{\"active\":true,\"text\":\"\",\"isPartial\":false}\0"s,
         std::nullopt},
        {"capital Active", R"({"Active":true,"text":"","isPartial":false})", std::nullopt},
        {"active missing", R"({"text":"","isPartial":false})", std::nullopt},
        {"text missing", R"({"active":true,"isPartial":false})", std::nullopt},
        {"isPartial missing", R"({"active":true,"text":""})", std::nullopt},
        {"active null", R"({"active":null,"text":"","isPartial":false})", std::nullopt},
        {"text null", R"({"active":true,"text":null,"isPartial":false})", std::nullopt},
        {"isPartial null", R"({"active":true,"text":"","isPartial":null})", std::nullopt},
        {"active 1", R"({"active":1,"text":"","isPartial":false})", std::nullopt},
        {"active \"true\"", R"({"active":"true","text":"","isPartial":false})", std::nullopt},
        {"isPartial 0", R"({"active":true,"text":"","isPartial":0})", std::nullopt},
        {"text 5", R"({"active":true,"text":5,"isPartial":false})", std::nullopt},
        {"text array", R"({"active":true,"text":["a"],"isPartial":false})", std::nullopt},
        {"utteranceId 7", R"({"active":true,"text":"","isPartial":false,"utteranceId":7})",
         std::nullopt},
        {"utteranceId false", R"({"active":true,"text":"","isPartial":false,"utteranceId":false})",
         std::nullopt},
        {"utteranceId object", R"({"active":true,"text":"","isPartial":false,"utteranceId":{}})",
         std::nullopt},
        {"duplicate active", R"({"active":false,"active":true,"text":"","isPartial":false})",
         std::nullopt},
        {"duplicate utteranceId",
         R"({"active":true,"text":"","isPartial":false,"utteranceId":"a","utteranceId":"b"})",
         std::nullopt},
        {"duplicate null utteranceId",
         R"({"active":true,"text":"","isPartial":false,"utteranceId":null,"utteranceId":null})",
         std::nullopt},
        {"invalid UTF-8 in text", "{\"active\":true,\"text\":\"\xC3\x28\",\"isPartial\":false}",
         std::nullopt},
        {"overlong UTF-8", "{\"active\":true,\"text\":\"\xC0\xAF\",\"isPartial\":false}",
         std::nullopt},
        {"UTF-8 surrogate", "{\"active\":true,\"text\":\"\xED\xA0\x80\",\"isPartial\":false}",
         std::nullopt},
        {"lone surrogate escape", R"({"active":true,"text":"\ud800","isPartial":false})",
         std::nullopt},
        {"invalid UTF-8 in an ignored member",
         "{\"active\":true,\"text\":\"\",\"isPartial\":false,\"x\":\"\xFF\"}", std::nullopt},
        {"raw control character in a string",
         "{\"active\":true,\"text\":\"a\nb\",\"isPartial\":false}", std::nullopt},
        {"comment", "{\"active\":true,/* c */\"text\":\"\",\"isPartial\":false}", std::nullopt},
        {"trailing comma", R"({"active":true,"text":"","isPartial":false,})", std::nullopt},
        {"single quotes", R"({'active':true,"text":"","isPartial":false})", std::nullopt},
        {"two byte-order marks",
         "\xEF\xBB\xBF\xEF\xBB\xBF{\"active\":true,\"text\":\"\",\"isPartial\":false}",
         std::nullopt},
        {"UTF-16 with mark", "\xFF\xFE{\0\"\0a\0\"\0:\0t\0r\0u\0e\0}\0"s, std::nullopt},
    };
}

TEST(CameraOverlayPayloadTest, ReadsExactlyTheDocumentsTheFormatAllows) {
    for (const auto& c : readCases()) {
        // Adds the row's name to a failure message. EXPECT_EQ lets the loop go on, so one run
        // reports every row that fails.
        SCOPED_TRACE(c.name);
        // Compares optionals: a refused document must equal nullopt, and an accepted one must
        // match the whole record.
        EXPECT_EQ(CameraOverlayPayload::decode(c.bytes), c.expected);
    }
}

TEST(CameraOverlayPayloadTest, WriterPutsMembersInOrderAndLeavesOutAbsentIdentifier) {
    // Compares bytes, so a change in member order or spacing fails here although decode would
    // accept it. A refused encode gives nullopt, which is unequal to any string.
    EXPECT_EQ(kHello.encode(),
              R"({"active":true,"text":"Hello world","isPartial":true,"utteranceId":"u-42"})");
    // False flags and empty text are still written, because the reader refuses a document without
    // them; only the identifier may be left out.
    EXPECT_EQ(record(false, "", false, std::nullopt).encode(),
              R"({"active":false,"text":"","isPartial":false})");
}

TEST(CameraOverlayPayloadTest, WrittenRecordsReadBackUnchanged) {
    // The empty identifier has to come back as an empty string, not as an absent one. The last
    // record mixes characters that JSON must escape (quote, backslash, control characters, NUL)
    // with multi-byte UTF-8.
    const CameraOverlayPayload records[] = {
        kHello,
        record(false, "", false, ""),
        record(true, "quote \" backslash \\ tab\t nl\n nul\0 \x01 \xF0\x9F\x98\x80"s, false,
               "\xC3\xA9"),
    };
    for (const auto& r : records) {
        auto bytes = r.encode();
        // Ends the test if encode refuses a record, since the next line dereferences the result.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(CameraOverlayPayload::decode(*bytes), r) << *bytes;
    }
}

TEST(CameraOverlayPayloadTest, WriterRefusesTextThatIsNotUtf8) {
    // The byte 0xFF occurs nowhere in valid UTF-8.
    EXPECT_EQ(record(true, "\xFF", false, std::nullopt).encode(), std::nullopt);
    // 0xC3 opens a two-byte sequence that is cut short here. The text is valid, so the refusal
    // shows that the identifier is checked too.
    EXPECT_EQ(record(true, "", false, "\xC3").encode(), std::nullopt);
}

}  // namespace
}  // namespace orvane::captions
