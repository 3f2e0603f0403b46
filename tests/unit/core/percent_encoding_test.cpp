/*
 * Checks percent encoding and its two decoders. The lenient one copies a malformed escape through
 * as it stands, the strict one refuses the whole text.
 */
#include "core/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace tovalin {
namespace {

TEST(PercentEncoding, UnreservedCharactersStayAndEveryOtherByteIsEscaped) {
    EXPECT_EQ(percent_encode_unreserved("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(percent_encode_unreserved("a b/+?&=%"), "a%20b%2F%2B%3F%26%3D%25");
    // Escaping works on bytes, so one three-byte character becomes three escapes with upper-case
    // digits.
    EXPECT_EQ(percent_encode_unreserved("\xE6\x89\x98"), "%E6%89%98");
    EXPECT_EQ(percent_decode_lenient(percent_encode_unreserved("../x y\n")), "../x y\n");
}

TEST(PercentEncoding, LenientDecodingKeepsWhatIsNotAnEscape) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"}, {"%e6%89%98", "\xE6\x89\x98"},
        {"a+b", "a+b"},   {"100%", "100%"},
        {"%4", "%4"},     {"%zz%41", "%zzA"},
        {"%%41", "%A"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode_lenient(c.in), c.out) << c.in;
}

TEST(PercentEncoding, StrictDecodingRefusesAMalformedEscape) {
    EXPECT_EQ(percent_decode("/a%20b/%E6%89%98.webp").value(), "/a b/\xE6\x89\x98.webp");
    for (const char* bad : {"/bad%2", "/bad%zz", "%", "a%g0"}) EXPECT_FALSE(percent_decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace tovalin
