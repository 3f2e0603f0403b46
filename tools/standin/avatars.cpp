/*
 * Answers avatar requests from handlers that keep no state, so a reply depends on nothing but the
 * request's own query. query_param picks a value out of the raw query and text_reply builds most
 * of the replies. The two path builders produce request paths that the redirect and sized handlers
 * take apart again.
 */
#include "standin/avatars.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "core/percent_encoding.hpp"

namespace tovalin::standin {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Compares names as they arrive, undecoded, and returns the first match with its value decoded.
// For "to=%2Fa&x=1" and "to" the pair is "to=%2Fa" and the result "/a".
std::optional<std::string> query_param(const RecordedRequest& request, std::string_view name) {
    std::string_view rest = request.query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        // Without '=', eq is npos and substr takes the whole pair, so a bare "to" counts as
        // present with an empty value, not as missing.
        if (pair.substr(0, eq) == name)
            return percent_decode_lenient(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Reply text_reply(int status, std::string body, std::string content_type) {
    Reply reply{status, {}, std::move(body)};
    reply.content_type = std::move(content_type);
    return reply;
}

}  // namespace

std::string avatar_redirect_path(std::string_view target) {
    std::string out = "/avatars/redirect?to=";
    for (char c : target) {
        // The unsigned value keeps bytes above 0x7F from going negative, so each byte gives two
        // hex digits.
        auto b = static_cast<unsigned char>(c);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        // '%' is itself escaped to "%25", so a nested redirect path survives one decoding per hop.
        // A target "/a?b" becomes "%2Fa%3Fb".
        out += plain ? std::string(1, c) : fmt::format("%{:02X}", b);
    }
    return out;
}

std::string sized_avatar_path(std::size_t bytes) {
    return fmt::format("/avatars/sized.png?bytes={}", bytes);
}

void add_avatar_routes(StandIn& server) {
    server.route("GET", "/avatars/redirect", [](const RecordedRequest& request) {
        auto to = query_param(request, "to");
        if (!to) return text_reply(400, "missing to", "text/plain");
        return Reply::redirect(302, *to);
    });
    server.route("GET", "/avatars/not-modified",
                 [](const RecordedRequest&) { return text_reply(304, "", "text/plain"); });
    server.route("GET", "/avatars/status", [](const RecordedRequest& request) {
        int code = 500;
        if (auto given = query_param(request, "code")) code = std::stoi(*given);
        return text_reply(code, fmt::format("status {}", code), "text/plain");
    });
    server.route("GET", "/avatars/endless.png", [](const RecordedRequest&) {
        auto reply = text_reply(200, "", "image/png");
        reply.stream_bytes = SIZE_MAX;
        return reply;
    });
    server.route("GET", "/avatars/page.png", [](const RecordedRequest&) {
        return text_reply(200, "<!doctype html><html><body>Sign in to the network</body></html>", "text/html");
    });
    server.route("GET", "/avatars/empty.png", [](const RecordedRequest&) { return text_reply(200, "", "image/png"); });
    server.route("GET", "/avatars/sized.png", [](const RecordedRequest& request) {
        std::size_t bytes = 64;
        if (auto given = query_param(request, "bytes")) bytes = std::stoull(*given);
        std::string body(kPngSignature);
        // With bytes=64 the 8-byte signature is followed by 56 'x'; with bytes=3 the second resize
        // leaves just its first three bytes.
        body.resize(std::max(bytes, body.size()), 'x');
        body.resize(bytes);
        return text_reply(200, std::move(body), "image/png");
    });
}

}  // namespace tovalin::standin
