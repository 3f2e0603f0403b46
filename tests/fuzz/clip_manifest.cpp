// The clip manifest reader on any bytes: it refuses with a text or gives a manifest that the
// writer's text reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "media/manifest.hpp"

using namespace tovalin;

namespace {
// The writer always writes the current version; every other field reads back as it was.
bool same(const Manifest& a, const Manifest& b) {
    return a.clip_key == b.clip_key && a.fps == b.fps && a.width == b.width && a.height == b.height &&
           a.frames == b.frames && a.task_id == b.task_id;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest = parse_clip_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    auto again = parse_clip_manifest(manifest_text(*manifest));
    FUZZ_CHECK(again && same(*again, *manifest));
    return 0;
}
