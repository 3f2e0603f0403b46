/*
 * Feeds short JSON texts to the strict parser, then hands elements of a parsed array to the
 * integer readers. The parser refuses malformed text with a message and a position; the readers
 * refuse a number of the wrong kind or range, so a text can parse and still fail on reading.
 */
#include "core/json_read.hpp"

#include <gtest/gtest.h>

namespace tovalin {
namespace {

TEST(StrictJson, RejectsDuplicatesTrailingDataAndOutOfRangeIntegers) {
    auto dup = parse_json_strict("{\"a\":1,\n \"a\":2}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "duplicate field `a`");
    EXPECT_EQ(dup.error().line, 2u);
    // `rfind` from position 0 can match only at the start, so this is a prefix test that leaves
    // the column number open.
    EXPECT_EQ(json_error_text(dup.error()).rfind("duplicate field `a` at line 2 column ", 0), 0u);

    auto trailing = parse_json_strict("{\"a\":1} x");
    ASSERT_FALSE(trailing);
    EXPECT_EQ(json_error_text(trailing.error()), "trailing characters at line 1 column 9");
    EXPECT_TRUE(parse_json_strict(" \n{\"a\":[1,2]} \t"));
    EXPECT_FALSE(parse_json_strict(""));
    EXPECT_FALSE(parse_json_strict("[1,]"));
    EXPECT_FALSE(parse_json_strict("01"));
    EXPECT_FALSE(parse_json_strict("\"\\ud800\""));

    // 4294967295 is 2^32 - 1, the largest u32; 9223372036854775808 is one above the largest i64,
    // yet the array itself still parses.
    auto big = parse_json_strict("[4294967295, 4294967296, -1, 2.5, 1e3, 9223372036854775808, -9223372036854775808]");
    ASSERT_TRUE(big);
    EXPECT_EQ(json_read_u32((*big)[0]).value(), 4294967295u);
    EXPECT_EQ(json_read_u32((*big)[1]).error().message, "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(json_read_u32((*big)[2]).error().message, "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(json_read_u32((*big)[3]).error().message, "invalid type: floating point `2.5`, expected u32");
    EXPECT_FALSE(json_read_i64((*big)[4]));
    EXPECT_FALSE(json_read_i64((*big)[5]));
    EXPECT_EQ(json_read_i64((*big)[6]).value(), INT64_MIN);
}

}  // namespace
}  // namespace tovalin
