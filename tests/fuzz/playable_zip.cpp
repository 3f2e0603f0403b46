// The clip archive validator on any bytes, with small limits: it never crashes, a failure has
// a text, and whatever happened everything under the work directory is a plain file or folder
// inside `<extract>/<key>/`, no link, no more bytes than the limit; success only with a
// manifest that reads back.
#include "local_clips/playable_zip.hpp"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "media/manifest.hpp"

using namespace tovalin;
namespace fs = std::filesystem;

namespace {

const PlayableZipLimits kLimits{.max_entries = 64, .max_bytes = 64 * 1024, .chunk_bytes = 512};

const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-playable-zip-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(work_dir(), ec);
        });
        return fs::path(pattern);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = work_dir();
    const fs::path extract = work / ".extract-f";
    auto dir =
        validate_playable_zip(std::string_view(reinterpret_cast<const char*>(data), size), extract, "k", kLimits);
    if (!dir) FUZZ_CHECK(!dir.error().empty());

    std::uintmax_t bytes = 0;
    for (fs::recursive_directory_iterator it(work), end; it != end; ++it) {
        auto status = it->symlink_status();
        FUZZ_CHECK(fs::is_regular_file(status) || fs::is_directory(status));
        auto rel = it->path().lexically_relative(work).string();
        FUZZ_CHECK(rel == ".extract-f" || rel == ".extract-f/k" || rel.starts_with(".extract-f/k/"));
        if (fs::is_regular_file(status)) bytes += it->file_size();
    }
    FUZZ_CHECK(bytes <= kLimits.max_bytes);
    if (dir) {
        FUZZ_CHECK(*dir == extract / "k");
        FUZZ_CHECK(read_clip_manifest(extract, *dir, "k").has_value());
    }
    return 0;
}
