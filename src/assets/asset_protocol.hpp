#pragma once
// The asset protocol: pages load local files (frames, avatars, previews) by URL, limited to
// the application's data directories.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/percent_encoding.hpp"

namespace tovalin {


// Maps the path part of an asset URL ("/home/u/.local/share/…/frame.webp", percent-encoded)
// to a file inside one of the scope roots. The path is decoded and canonicalised first, so
// ".." and symbolic links that leave the scope are refused.
Result<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                 const std::vector<std::filesystem::path>& roots);

}  // namespace tovalin
