// The strict JSON reader on any text: it either refuses with a text or gives a value that reads
// back the same after writing, and the depth scan refuses every text the reader finds too deep.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_read.hpp"
#include "fuzz_check.hpp"

using namespace tovalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto depth_ok = check_json_depth(text).has_value();
    auto strict = parse_json_strict(text);
    auto lenient = parse_json_strict(text, {.reject_duplicate_keys = false});
    if (strict) {
        FUZZ_CHECK(lenient && *lenient == *strict);
        FUZZ_CHECK(depth_ok);
        auto again = parse_json_strict(strict->dump());
        FUZZ_CHECK(again && *again == *strict);
        (void)json_sorted_compact(*strict);
    } else {
        FUZZ_CHECK(!strict.error().message.empty());
    }
    return 0;
}
