#pragma once
// A pet's avatar: recorded from a file already in the pet directory, or downloaded from the pet
// list's avatar URL through a guarded GET (redirects followed by hand, only to the web API origin
// or a trusted host; a bounded number of requests; a streamed body cut at its size cap) and
// stored atomically as avatar.png, avatar.jpg or avatar.webp. The path goes into the pet's
// desktop config and the row's avatar_url is cleared.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "database/sqlite.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

class App;
class Runtime;

struct AssetDownloadLimit {
    std::size_t max_bytes;
    std::string_view exceeded_text;
};
inline constexpr AssetDownloadLimit kAssetDownloadLimit{209'715'200, "download exceeds size limit"};
inline constexpr AssetDownloadLimit kAvatarDownloadLimit{5'242'880, "avatar exceeds size limit"};
// Requests per download: the first and at most three redirects.
inline constexpr int kMaxDownloadRequests = 4;

// Where a download may be led: the web API origin (the home origin), the content network's host
// and the hosts of TOVALIN_PUBLIC_CDN_HOSTS, read through `env` for every download.
struct DownloadTrust {
    std::string home_origin;
    std::string cdn_origin;
    EnvLookup env;
};

// The content network host, then the comma-separated items of TOVALIN_PUBLIC_CDN_HOSTS (trimmed,
// empty ones dropped, letter case as written); nothing more when unset or not UTF-8.
std::vector<std::string> trusted_download_hosts(const DownloadTrust& trust);

// The body of a public asset, or an error text. Only http and https URLs are fetched; a redirect
// from https to http is refused; a body over the limit is refused at the head (announced length)
// or cut while it streams in.
asio::awaitable<Result<std::string>> download_pet_asset(Runtime& runtime, DownloadTrust trust, std::string url,
                                                        AssetDownloadLimit limit = kAssetDownloadLimit);

// "png", "jpg" or "webp" from the URL's last path part (before any query; fragments are kept).
std::string avatar_extension_for_url(std::string_view url);
// True when `bytes` begin with the signature of a PNG, JPEG, GIF or WebP image.
bool has_image_signature(std::string_view bytes);
// avatar.png, avatar.jpg, avatar.webp, else the first listed "avatar.*" entry; regular files only.
std::optional<std::filesystem::path> find_local_avatar_file(const std::filesystem::path& dir);
// Sets the desktop config's avatarPath (other members kept) and clears avatar_url. The caller
// holds the database lock.
Status set_pet_avatar_path(sqlite::Connection& conn, std::string_view pet_id, std::string_view path);

// The download trust of the application (its origins and its environment lookup).
DownloadTrust app_download_trust(App& app);
// How the application reads its environment for downloads; tests register their own first.
struct DownloadEnvironment {
    EnvLookup lookup;
};

// The avatar step of an adoption: `pet_id` as adoption holds it, `url` trimmed and not empty.
asio::awaitable<Status> ensure_pet_avatar(App& app, std::string pet_id, std::string url);

}  // namespace tovalin
