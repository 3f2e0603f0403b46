/*
 * Fetches a pet's picture over HTTP and records it as the pet's local avatar. ensure_pet_avatar
 * reuses a picture already on disk, and otherwise calls download_pet_asset, checks the bytes,
 * writes the file and stores its path. download_pet_asset follows redirects itself, one fetch_once
 * per hop on the blocking pool, so that each new target is checked before it is contacted.
 * Failures inside a request travel as fields of FetchOutcome, and the redirect loop turns them
 * into error texts.
 */
#include "pet_library/avatar_download.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "app/app.hpp"
#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOnlyHttpText = "only http and https URLs are downloaded";
// Never begins with "avatar.", so a leftover of a crash is never taken for the avatar.
constexpr std::string_view kAvatarTempPrefix = ".avatar-download-";

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// Visible ASCII and tab only: anything else makes a Location value unusable.
bool usable_location(std::string_view value) {
    // Bytes above 0x7F are tested as unsigned, since a plain char may be negative. An empty value
    // passes, because all_of holds for no characters, and is left to the URL resolution.
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7E);
    });
}

// One request of a download, run on the blocking pool. The body of a 2xx reply is streamed in
// and cut at `cap`; other replies stop at their head.
struct FetchOutcome {
    std::optional<std::string> send_error;  // nothing usable arrived
    std::optional<std::string> body_error;  // the body broke off
    bool too_large = false;
    std::uint16_t status = 0;
    HeaderMap headers;
    std::string body;
};

// Blocks until the reply is complete or a handler returns false to stop it. At most one of
// too_large, body_error and send_error is set.
FetchOutcome fetch_once(const std::string& url, std::size_t cap) {
    FetchOutcome out;
    bool head_seen = false;
    bool stopped_at_head = false;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
        head_seen = true;
        out.status = head.status;
        out.headers = head.headers;
        // The body of a redirect or an error reply is of no use, so reading stops here with the
        // status and headers already saved.
        if (!is_success(head.status)) {
            stopped_at_head = true;
            return false;
        }
        if (const std::string* length = header_value(head.headers, "content-length")) {
            std::uint64_t announced = 0;
            auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
            // Refuses an oversized body before reading any of it; a number too big for 64 bits is
            // certainly over the cap. A header that is not a number is ignored, as the count in
            // on_chunk still holds the limit.
            if (ec == std::errc::result_out_of_range || (ec == std::errc() && announced > cap)) {
                out.too_large = true;
                return false;
            }
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Written as a subtraction so that no sum can overflow; it cannot go below zero because
        // the body never exceeds the cap. With a cap of 1,000 and 900 bytes held, a chunk of 100
        // fits and one of 101 is refused.
        if (chunk.size() > cap - out.body.size()) {
            out.too_large = true;
            return false;
        }
        out.body.append(chunk);
        return true;
    };
    auto client = http_client_for(HttpPurpose::media_download, url);
    auto result = request_from_url(client, "GET", url).send_streaming(handlers);
    // Stops asked for by the handlers are sorted out first, so that they are not reported as
    // network failures.
    if (result || out.too_large || stopped_at_head) return out;
    // Once the head has arrived, the failure belongs to the body; before that, nothing usable came
    // at all.
    if (head_seen) {
        out.body_error = result.error().message;
    } else {
        out.send_error = result.error().message;
    }
    return out;
}

// Not a coroutine: the closure is built outside any co_await expression.
asio::awaitable<FetchOutcome> fetch_async(Runtime& runtime, std::string url, std::size_t cap) {
    // The closure owns its copy of the URL because it runs on another thread, after this function
    // has returned.
    return runtime.blocking([url = std::move(url), cap] { return fetch_once(url, cap); });
}

// Scheme, host and port must all agree; only the host ignores letter case.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
    return a.scheme == b.scheme && ascii_iequals(a.host, b.host) && a.port == b.port;
}

Status record_avatar_path(App& app, std::string_view pet_id, const fs::path& file) {
    // Paths need not be valid UTF-8 on Linux, but the text stored in the config must be.
    std::string text = utf8_lossy(file.native());
    return database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return set_pet_avatar_path(conn, pet_id, text); });
}

}  // namespace

std::vector<std::string> trusted_download_hosts(const DownloadTrust& trust) {
    std::vector<std::string> hosts;
    // A CDN origin that does not parse or has no host adds nothing to the list.
    if (auto cdn = parse_url(trust.cdn_origin); cdn && !cdn->host.empty()) hosts.push_back(cdn->host);
    const char* listed = trust.env ? trust.env("TOVALIN_PUBLIC_CDN_HOSTS") : nullptr;
    // A list that is unset or not valid UTF-8 is ignored as a whole, leaving just the CDN host.
    if (!listed || !is_valid_utf8(listed)) return hosts;
    std::string_view rest(listed);
    while (true) {
        auto comma = rest.find(',');
        // "a, ,b" gives "a" and "b": blank items are dropped. Without a further comma, substr
        // takes the whole rest and the loop ends after it.
        auto item = trim_unicode_whitespace(rest.substr(0, comma));
        if (!item.empty()) hosts.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return hosts;
}

asio::awaitable<Result<std::string>> download_pet_asset(Runtime& runtime, DownloadTrust trust, std::string url,
                                                        AssetDownloadLimit limit) {
    std::string current(trim_unicode_whitespace(url));
    if (current.empty()) co_return fail("empty download URL");
    // The resolved value is dropped; the call is there to fail early, with the resolver's own
    // error, on a URL that does not parse.
    CO_TRY(resolve_url_reference(current, current));
    auto first = parse_url(current);
    if (!first || !is_web_scheme(first->scheme)) co_return fail(std::string(kOnlyHttpText));

    // These hosts and the home origin limit where redirects may lead; the starting URL is held
    // only to its scheme.
    const auto hosts = trusted_download_hosts(trust);
    const auto home = parse_url(trust.home_origin);
    for (int request = 1;; ++request) {
        // The first request counts too. With a limit of 3, the third reply may still deliver the
        // file, but a redirect in it ends the download.
        if (request > kMaxDownloadRequests) co_return fail("too many redirects");
        auto fetch = fetch_async(runtime, current, limit.max_bytes);
        FetchOutcome reply = co_await std::move(fetch);
        if (reply.send_error) co_return fail("download failed ({}): {}", current, *reply.send_error);

        // Every 3xx status is handled as a redirect, so one without a Location fails here, even a
        // 304.
        if (reply.status >= 300 && reply.status <= 399) {
            const std::string* location = header_value(reply.headers, "location");
            if (!location || !usable_location(*location)) co_return fail("redirect missing Location");
            // Resolved against the URL just fetched, not the first one, so a relative Location
            // works at any hop.
            auto target = CO_TRY(resolve_url_reference(current, *location));
            auto parsed = parse_url(target);
            if (!parsed || parsed->host.empty()) co_return fail("redirect to untrusted host ?");
            if (!is_web_scheme(parsed->scheme)) co_return fail(std::string(kOnlyHttpText));
            // Two ways to be trusted: the exact home origin, port included, or a listed host on
            // any port. Hosts are compared whole, so a subdomain of a listed host does not match.
            bool trusted = (home && same_origin(*parsed, *home)) ||
                           std::any_of(hosts.begin(), hosts.end(),
                                       [&](const std::string& host) { return ascii_iequals(host, parsed->host); });
            if (!trusted) co_return fail("redirect to untrusted host {}", parsed->host);
            // A secure download never continues in the clear.
            if (current.starts_with("https:") && parsed->scheme == "http")
                co_return fail("redirect from https to http refused");
            current = std::move(target);
            continue;
        }
        if (is_success(reply.status)) {
            // Both checks must precede the use of the body, which may hold the part received
            // before the transfer stopped.
            if (reply.too_large) co_return fail(std::string(limit.exceeded_text));
            if (reply.body_error) co_return fail(*reply.body_error);
            if (reply.body.empty()) co_return fail("download is empty");
            co_return std::move(reply.body);
        }
        auto reason = http_reason_phrase(reply.status);
        co_return fail("download HTTP {} {}", reply.status, reason.empty() ? "<unknown status code>" : reason);
    }
}

// Goes by the URL alone, not by the content. "/pets/Cat.JPEG?v=2" loses its query, its last
// segment becomes "cat.jpeg", and the result is "jpg". The three possible results are the
// extensions find_local_avatar_file tries first.
std::string avatar_extension_for_url(std::string_view url) {
    auto path = trim_unicode_whitespace(url.substr(0, url.find('?')));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "webp";
    std::string name(last);
    // Lowers ASCII letters only, which leaves the bytes of multi-byte UTF-8 characters intact.
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.ends_with(".png")) return "png";
    if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return "jpg";
    return "webp";
}

bool has_image_signature(std::string_view bytes) {
    // Compares leading bytes only and does not decode the picture. WebP has a 4-byte size between
    // "RIFF" and "WEBP", hence the offset 8; the length test comes first because substr throws
    // when it starts past the end.
    return bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("GIF87a") ||
           bytes.starts_with("GIF89a") ||
           (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

std::optional<fs::path> find_local_avatar_file(const fs::path& dir) {
    std::error_code ec;
    // The fixed order decides when several exist: a PNG wins over a JPEG, and that over a WebP.
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    for (const char* name : {"avatar.png", "avatar.jpg", "avatar.webp"}) {
        auto candidate = dir / name;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    // Fallback for other extensions, such as "avatar.gif"; which one is returned then depends on
    // the directory's order. A missing directory just gives none.
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().native();
        if (!is_valid_utf8(name) || !name.starts_with("avatar.")) continue;
        std::error_code kind_ec;
        // A directory or other non-file named so is never the avatar.
        if (fs::is_regular_file(it->path(), kind_ec)) return it->path();
    }
    return std::nullopt;
}

// Reads, changes and writes back the config, so the caller should keep other writers of this row
// out between the two statements.
Status set_pet_avatar_path(sqlite::Connection& conn, std::string_view pet_id, std::string_view path) {
    std::optional<std::string> column;
    {
        auto read = TRY(conn.prepare("SELECT pet_config FROM pet WHERE id = ?1"));
        read.bind(1, pet_id);
        auto row = TRY(read.step());
        if (row) {
            auto text = TRY(read.opt_text(0));
            column = std::move(text);
        }
    }
    PetDesktopConfig config = read_pet_desktop_config(column);
    config.avatar_path = std::string(path);
    // Merged onto the stored text instead of written from scratch, with only avatar_path changed
    // in the config just read.
    auto merged = TRY(merge_pet_desktop_config(column, config));
    // The remote URL is cleared in the same statement that stores the local path, so the row never
    // holds the new path beside the old URL. Without a row for the id, nothing is updated.
    auto write = TRY(conn.prepare("UPDATE pet SET pet_config = ?2, avatar_url = NULL, updated_at = ?3 WHERE id = ?1"));
    write.bind(1, pet_id).bind(2, merged).bind(3, now_ms());
    return write.run();
}

DownloadTrust app_download_trust(App& app) {
    auto origins = pet_library(app).origins();
    EnvLookup lookup = [](const char* name) -> const char* { return std::getenv(name); };
    // A DownloadEnvironment registered with the app replaces the process environment, but only if
    // its lookup is set.
    if (auto* env = app.try_state<DownloadEnvironment>(); env && env->lookup) lookup = env->lookup;
    return DownloadTrust{origins.web_api, origins.cdn, std::move(lookup)};
}

asio::awaitable<Status> ensure_pet_avatar(App& app, std::string pet_id, std::string url) {
    auto dir = CO_TRY(pet_dir(app, pet_id));
    // An existing picture wins over the URL, so a changed URL alone does not fetch a new one. The
    // path is still recorded again, which repairs a row that had lost it.
    if (auto local = find_local_avatar_file(dir)) co_return record_avatar_path(app, pet_id, *local);

    // The operation is built before it is awaited: no temporaries inside the co_await.
    auto download = download_pet_asset(app.runtime(), app_download_trust(app), url, kAvatarDownloadLimit);
    Result<std::string> body = co_await std::move(download);
    if (!body) co_return std::unexpected(body.error());
    // A captive portal's page stored once would never be replaced.
    if (!has_image_signature(*body)) co_return fail("download is not an image");
    // `url` was copied into the download call, so it is still whole here. The name comes from this
    // URL, not from the one a redirect led to.
    auto file = dir / ("avatar." + avatar_extension_for_url(url));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) co_return fail(ec.message());
    CO_TRY(write_file_atomic(file, *body, 0644, kAvatarTempPrefix));
    // The path is recorded only after the write succeeded. If recording fails, the file stays, and
    // the next call finds it and skips the download.
    co_return record_avatar_path(app, pet_id, file);
}

}  // namespace tovalin
