/*
 * Checks UTF-8 validation and trimming at both ends.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

using namespace tovalin;

TEST(Utf8, ValidityAndTrimming) {
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9"));
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    // U+2003 and U+0085 are cut at the ends; the space inside stays.
    EXPECT_EQ(trim_unicode_whitespace("\xe2\x80\x83 x y\xc2\x85"), "x y");
    EXPECT_EQ(trim_unicode_whitespace("\xc3\xa9"), "\xc3\xa9");
}
