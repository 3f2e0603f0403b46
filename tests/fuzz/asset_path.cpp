// The asset protocol's path resolver on any URL path, against a scope with files, a folder, a
// link inside, a link that leaves the scope and a sibling whose name extends the scope's: a
// path it resolves is always a regular file inside the scope.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "assets/asset_protocol.hpp"
#include "fuzz_check.hpp"

using namespace tovalin;
namespace fs = std::filesystem;

namespace {

// Fixed places, so that the seed corpus can name them.
const fs::path kBase = "/tmp/tovalin-fuzz-assets";
const fs::path kScope = kBase / "scope";

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void link(const fs::path& target, const fs::path& at) {
    std::error_code ec;
    fs::remove(at, ec);
    fs::create_symlink(target, at, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write(kScope / "frames" / "0001.webp", "frame");
    write(kScope / "a b" / "%41.txt", "percent");
    write(kBase / "outside" / "secret.txt", "secret");
    write(kBase / "scope-sibling" / "secret.txt", "secret");
    fs::create_directories(kScope / "empty");
    link(kScope / "frames", kScope / "frames-link");
    link(kBase / "outside", kScope / "out");
    link(kScope / "loop", kScope / "loop");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view url_path(reinterpret_cast<const char*>(data), size);
    auto resolved = resolve_asset_path(url_path, {kScope});
    if (!resolved) {
        FUZZ_CHECK(!resolved.error().empty());
        return 0;
    }
    std::error_code ec;
    FUZZ_CHECK(fs::is_regular_file(*resolved, ec));
    auto text = resolved->string();
    auto scope = fs::canonical(kScope).string() + "/";
    FUZZ_CHECK(text.starts_with(scope));
    FUZZ_CHECK(fs::canonical(*resolved, ec) == *resolved);
    return 0;
}
