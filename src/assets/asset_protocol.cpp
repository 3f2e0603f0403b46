/*
 * Turns the path of an asset URL into a real file, or refuses it. The path is decoded, then
 * resolved through the file system, and only the resolved form is compared with the roots. Sealed
 * folders add a second, narrower check based on the path as it was requested.
 */
#include "assets/asset_protocol.hpp"

#include <iterator>
#include <optional>

#include "core/fs.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

// The folder of `sealed` (a direct child of it) that `requested` names a path below, if any.
std::optional<fs::path> sealed_folder(const fs::path& requested, const fs::path& sealed) {
    // Worked example: with /data/pets sealed, a request for /data/pets/a/x.webp is relative
    // a/x.webp, two parts, and gives /data/pets/a.
    auto normal = requested.lexically_normal();
    auto rel = normal.lexically_relative(sealed.lexically_normal());
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return std::nullopt;
    if (std::distance(rel.begin(), rel.end()) < 2) return std::nullopt;  // the folder itself, or a file beside it
    return sealed / *rel.begin();
}

}  // namespace

Result<fs::path> resolve_asset_path(std::string_view url_path, const std::vector<fs::path>& roots,
                                    const std::vector<fs::path>& sealed_parents) {
    auto decoded = TRY(percent_decode(url_path));
    if (decoded.find('\0') != std::string::npos) return fail("invalid path");
    fs::path requested(decoded);
    if (!requested.is_absolute()) return fail("path is not absolute");
    std::error_code ec;
    auto real = fs::canonical(requested, ec);
    if (ec) return fail("not found");
    for (const auto& root : roots) {
        // A root that does not exist yet is skipped, not treated as an error.
        auto real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (is_path_within(real, real_root)) {
            if (!fs::is_regular_file(real, ec)) return fail("not found");
            for (const auto& sealed : sealed_parents) {
                auto folder = sealed_folder(requested, sealed);
                if (!folder) continue;
                // If x.webp under pets/a links to a file under pets/b, the real path lies outside
                // pets/a and is refused, although both are inside the root.
                auto real_folder = fs::canonical(*folder, ec);
                if (ec || !is_path_within(real, real_folder)) return fail("path is outside the asset scope");
            }
            return real;
        }
    }
    return fail("path is outside the asset scope");
}

}  // namespace tovalin
