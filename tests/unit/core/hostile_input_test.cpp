// Hostile texts: nesting deep enough to overflow a recursive reader, huge echoed values, and
// control characters in logged page texts.
#include <gtest/gtest.h>

#include <string>

#include "core/json_read.hpp"
#include "core/log.hpp"

namespace tovalin {
namespace {

// Builds valid JSON with the number 1 at the centre of exactly the given number of containers, so
// nesting is the only ground for refusing it. An object level costs six bytes, five to open and
// one to close, and the 1 adds the last reserved byte: two object levels give {"a":{"a":1}}, 13
// bytes.
std::string nested(std::size_t levels, bool objects) {
    std::string text;
    text.reserve(levels * 6 + 1);
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += "1";
    for (std::size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
    return text;
}

struct DepthCase {
    std::size_t levels;
    bool objects;
    bool accepted;
};

// Both depth tests walk this table, which holds the parser and the text scan to one boundary:
// kMaxJsonDepth passes and one level more fails, for arrays and objects alike. The huge rows show
// that refusal does not depend on recursing to the bottom first.
const DepthCase kDepthCases[] = {
    {1, false, true},
    {kMaxJsonDepth, false, true},
    {kMaxJsonDepth, true, true},
    {kMaxJsonDepth + 1, false, false},
    {kMaxJsonDepth + 1, true, false},
    {50'000, false, false},
    {50'000, true, false},
    {1'000'000, false, false},
    {1'000'000, true, false},
};

TEST(JsonDepth, StrictReaderRefusesDeepValuesWithoutCrashing) {
    for (const auto& c : kDepthCases) {
        SCOPED_TRACE(testing::Message() << c.levels << (c.objects ? " objects" : " arrays"));
        auto parsed = parse_json_strict(nested(c.levels, c.objects));
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "recursion limit exceeded");
        }
    }
}

TEST(JsonDepth, TextScanAgreesWithTheStrictReader) {
    for (const auto& c : kDepthCases) {
        SCOPED_TRACE(testing::Message() << c.levels << (c.objects ? " objects" : " arrays"));
        auto checked = check_json_depth(nested(c.levels, c.objects));
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!checked) {
            // The limit is spelled out as 128 here, while the table follows kMaxJsonDepth.
            EXPECT_EQ(checked.error(), "JSON nested deeper than 128 levels");
        }
    }
}

TEST(JsonDepth, BracketsInsideStringsDoNotCount) {
    std::string brackets(1000, '[');
    EXPECT_TRUE(check_json_depth("{\"a\":\"" + brackets + "\"}"));
    // An escaped quote does not end the string.
    EXPECT_TRUE(check_json_depth("[\"\\\"" + brackets + "\"]"));
    // Sibling arrays do not add up.
    std::string siblings = "[";
    // Opens 1002 arrays in all but never more than two at once, so a scan that forgot to count
    // closing brackets would refuse it.
    for (int i = 0; i < 1000; ++i) siblings += "[1],";
    siblings += "[1]]";
    EXPECT_TRUE(check_json_depth(siblings));
}

TEST(JsonTypeError, LongStringValueIsShownAsAPreview) {
    Json huge = std::string(10'000'000, 'x');
    auto text = json_invalid_type(huge, "a boolean").message;
    EXPECT_LT(text.size(), 1000u);
    EXPECT_TRUE(text.starts_with("invalid type: string \"xxx")) << text;
    EXPECT_NE(text.find("bytes)"), std::string::npos);
    EXPECT_EQ(json_invalid_type(Json("a"), "a boolean").message, "invalid type: string \"a\", expected a boolean");
}

TEST(EscapeControlChars, KeepsOneCallOnItsLine) {
    struct Case {
        std::string in, out;
    };
    // The NUL row passes its length because a plain literal would end at the NUL. Bytes of é pass
    // through although they lie above 0x7f, and a backslash is not doubled, so an escaped newline
    // and a typed backslash followed by n look the same in the output.
    const Case cases[] = {
        {"plain é text", "plain é text"},
        {"a\nb", "a\\nb"},
        {"a\r\n[process-start] forged", "a\\r\\n[process-start] forged"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x1b[31m\x7f", "\\u001b[31m\\u007f"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.in), c.out);
}

}  // namespace
}  // namespace tovalin
