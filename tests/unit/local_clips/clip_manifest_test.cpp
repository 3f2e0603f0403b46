// The clip manifest reader's texts for a field that is missing, mistyped or given twice name
// where the reader found the problem, as its syntax errors do.
#include <gtest/gtest.h>

#include "local_clips/manifest.hpp"

namespace tovalin {
namespace {

TEST(ClipManifestText, FieldErrorsNameTheLineAndColumn) {
    // The layout the writer uses: one key a line, two spaces in.
    const std::string head = "{\n  \"version\": 1,\n  \"clipKey\": \"sit_idle\",\n";
    const std::string frames = "  \"frames\": [\n    \"0000.webp\"\n  ]\n}";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {head + "  \"width\": 4,\n  \"height\": 4,\n" + frames, "missing field `fps` at line 9 column 1"},
        {head + "  \"fps\": \"12\",\n  \"width\": 4,\n  \"height\": 4,\n" + frames,
         "invalid type: string \"12\", expected u32 (field `fps`) at line 4 column 13"},
        {head + "  \"fps\": 12,\n  \"width\": 4,\n  \"height\": 4,\n  \"frames\": [\n    \"0000.webp\",\n    7\n  ]\n}",
         "invalid type: integer `7`, expected a string (field `frames`) at line 9 column 5"},
        {head + "  \"fps\": 12,\n  \"fps\": 12,\n  \"width\": 4,\n  \"height\": 4,\n" + frames,
         "duplicate field `fps` at line 5 column 7"},
        {"{\"version\": 1, \"fps\": 1, \"width\": 4, \"height\": 4, \"frames\": []}",
         "missing field `clipKey` at line 1 column 63"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_clip_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace tovalin
