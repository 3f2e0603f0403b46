/*
 * Serves a pet library held in memory, and loads one from a directory. serve_library moves the
 * content into one shared block that its handlers keep alive, and list texts get the content
 * server's origin filled in on each request. Loading stops at the first file that cannot be read.
 */
#include "standin/library.hpp"

#include "core/fs.hpp"

namespace tovalin::standin {

namespace {

std::string with_origin(std::string text, const std::string& origin) {
    static const std::string kMark = "{cdn}";
    // The search resumes behind the inserted origin, so replaced text is not scanned again.
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + origin.size()))
        text.replace(at, kMark.size(), origin);
    return text;
}

std::string media_type(const std::string& name) {
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".zip")) return "application/zip";
    if (name.ends_with(".webp")) return "image/webp";
    return "application/octet-stream";
}

}  // namespace

void serve_library(StandIn& cdn, StandIn& api, LibraryContent content) {
    auto shared = std::make_shared<const LibraryContent>(std::move(content));
    // The handlers ask for the origin per request because routes may be added before the server
    // has started. The content server must therefore outlive the handlers on both servers.
    StandIn* cdn_server = &cdn;
    auto list_route = [shared, cdn_server](std::string LibraryContent::*member) {
        return [shared, cdn_server, member](const RecordedRequest&) {
            return Reply::json(200, with_origin((*shared).*member, cdn_server->origin()));
        };
    };
    cdn.route("GET", kFreePackPath, list_route(&LibraryContent::free_pack));
    cdn.route("GET", kPremiumPackPath, list_route(&LibraryContent::premium_pack));
    api.route("GET", kPrivatePetsPath, [shared, cdn_server](const RecordedRequest& request) {
        // An empty configured token refuses every request; otherwise a header of just "Bearer "
        // would match it.
        if (shared->bearer_token.empty() || request.header("authorization") != "Bearer " + shared->bearer_token)
            return Reply::json(401, R"({"error":"unauthorized"})");
        return Reply::json(200, with_origin(shared->private_pets, cdn_server->origin()));
    });
    for (const auto& [name, bytes] : shared->media) {
        // The name comes from the same const map that at() searches, so the lookup cannot miss.
        cdn.route("GET", "/media/" + name, [shared, name](const RecordedRequest&) {
            Reply reply{200, {}, shared->media.at(name)};
            reply.content_type = media_type(name);
            return reply;
        });
    }
}

Result<LibraryContent> load_sample_library(const std::filesystem::path& dir, std::string bearer_token) {
    LibraryContent content;
    content.bearer_token = std::move(bearer_token);
    for (auto [file, slot] : {std::pair{"free.json", &content.free_pack},
                              {"premium.json", &content.premium_pack},
                              {"private.json", &content.private_pets}}) {
        auto text = read_file(dir / file);
        if (!text) return fail("sample library {}: {}", (dir / file).string(), text.error());
        *slot = std::move(*text);
    }
    std::error_code ec;
    // The error_code forms keep the iterator from throwing. A failure also ends the loop, so ec is
    // checked again afterwards to tell it from a normal end.
    for (std::filesystem::directory_iterator it(dir / "media", ec), end; !ec && it != end; it.increment(ec)) {
        auto bytes = read_file(it->path());
        if (!bytes) return fail(bytes.error());
        content.media.emplace(it->path().filename().string(), std::move(*bytes));
    }
    if (ec) return fail("sample library media: {}", ec.message());
    return content;
}

}  // namespace tovalin::standin
