#include "assets/asset_protocol.hpp"

#include "core/try.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {
bool is_within(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}
}  // namespace

Result<fs::path> resolve_asset_path(std::string_view url_path, const std::vector<fs::path>& roots) {
    auto decoded = TRY(percent_decode(url_path));
    if (decoded.find('\0') != std::string::npos) return fail("invalid path");
    fs::path requested(decoded);
    if (!requested.is_absolute()) return fail("path is not absolute");
    std::error_code ec;
    auto real = fs::canonical(requested, ec);
    if (ec) return fail("not found");
    for (const auto& root : roots) {
        auto real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (is_within(real, real_root)) {
            if (!fs::is_regular_file(real, ec)) return fail("not found");
            return real;
        }
    }
    return fail("path is outside the asset scope");
}

}  // namespace tovalin
