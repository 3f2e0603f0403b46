#include "local_clips/download.hpp"

#include <optional>

#include "app/app.hpp"
#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "local_clips/stage_reports.hpp"

namespace tovalin {

namespace {

Result<std::string> download_blocking(const MediaDownloadContext& context, const std::string& url,
                                      const std::string& size_message, std::uint64_t limit) {
    App& app = *context.app;
    auto request = request_from_url(context.client_for(HttpPurpose::media_download, url), "GET", url);

    std::string bytes;
    std::optional<std::uint64_t> total;
    std::optional<std::string> refusal;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
        // This purpose follows no redirect: a 3xx is the reply.
        if (!is_success(head.status)) {
            refusal = fmt::format("Download failed (HTTP {}).", head.status);
            return false;
        }
        total = announced_length(head);
        if (total && (*total == 0 || *total > limit)) {
            refusal = size_message;
            return false;
        }
        if (context.reports) report_download_start(app, context.attempt_id, context.pet_id, context.clip_key, total);
        // One allocation for an announced body (the limit bounds it) instead of a doubling buffer.
        if (total) bytes.reserve(static_cast<std::size_t>(*total));
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (chunk.size() > limit - bytes.size()) {
            refusal = size_message;
            return false;
        }
        bytes.append(chunk);
        if (context.reports)
            report_clip_progress(app, context.attempt_id, context.pet_id, context.clip_key, "downloading", bytes.size(),
                                 total, bytes.empty());
        return true;
    };
    auto sent = request.send_streaming(handlers);
    if (refusal) return fail(*refusal);
    if (!sent) {
        // A body cut short of its announced length is reported as such, whatever the transport
        // called it.
        if (sent.error().stage == HttpFailure::Stage::body && total && *total != bytes.size())
            return fail(std::string(kDownloadIncompleteText));
        return fail("Download failed: {}", sent.error().message);
    }
    if (bytes.empty()) return fail(size_message);
    if (total && *total != bytes.size()) return fail(std::string(kDownloadIncompleteText));
    return bytes;
}

}  // namespace

asio::awaitable<Result<std::string>> download_media_bytes(MediaDownloadContext context, std::string url,
                                                          std::string size_message, std::uint64_t limit) {
    std::string trimmed(trim_unicode_whitespace(url));
    if (!trimmed.starts_with("https://")) co_return fail(std::string(kDownloadNeedsHttpsText));
    // The frame outlives the transfer: a task waiting on the blocking pool is resumed, never
    // dropped, before its frame goes.
    co_return co_await context.app->runtime().blocking([&context, &trimmed, &size_message, limit] {
        return download_blocking(context, trimmed, size_message, limit);
    });
}

}  // namespace tovalin
