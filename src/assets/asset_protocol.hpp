#pragma once
// The asset protocol: pages load local files (frames, avatars, previews) by URL, limited to
// the application's data directories.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/percent_encoding.hpp"
#include "core/result.hpp"

namespace tovalin {

// Maps the path part of an asset URL ("/home/u/.local/share/…/frame.webp", percent-encoded)
// to a file inside one of the scope roots. The path is decoded and canonicalised first, so
// ".." and symbolic links that leave the scope are refused. Each folder directly inside one of
// `sealed_parents` (a pet's folder inside the pets folder) is a scope of its own: a path below
// it must resolve inside it.
Result<std::filesystem::path> resolve_asset_path(std::string_view url_path,
                                                 const std::vector<std::filesystem::path>& roots,
                                                 const std::vector<std::filesystem::path>& sealed_parents = {});

}  // namespace tovalin
