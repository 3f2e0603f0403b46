/*
 * Sends one JSON POST with a bearer token and sorts the outcome into a JSON value or an
 * ActionApiError. Sending and classifying are separate steps, so the record template in the header
 * can send the same way and come back to the classifier for replies that are not 2xx. The
 * coroutine hands the blocking pair to the runtime as a job. Failure messages go to debug lines,
 * while the errors built here carry no detail.
 */
#include "web_api/authorized_request.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tovalin {
namespace {

void trace(const std::string& message) {
    debug_log("[tovalin-pet-details] ", message);
}

}  // namespace

ActionApiResult classify_authorized_json_reply(const std::string& url, const HttpResult& result) {
    // Tested before any status: a reply whose body broke off is invalid_response even if its
    // status was 401 or 402.
    if (!result) {
        const HttpFailure& failure = result.error();
        if (failure.stage == HttpFailure::Stage::send) {
            trace(fmt::format("POST {} \u2192 network error: {}", url, failure.message));
            return std::unexpected(ActionApiError::network());
        }
        trace(fmt::format("POST {} \u2192 HTTP {} read body failed: {}", url, failure.status, failure.message));
        return std::unexpected(ActionApiError::invalid_response());
    }
    const HttpResponse& reply = *result;
    if (reply.status == 401) return std::unexpected(ActionApiError::not_signed_in());
    // This converted copy serves the log preview and the 402 body; the 2xx parse below takes the
    // original bytes.
    std::string text = utf8_lossy(reply.body);
    if (is_success(reply.status)) {
        // Repeated member names are let through on this path, while the record template in the
        // header refuses them.
        JsonParseOptions last_wins;
        last_wins.reject_duplicate_keys = false;
        auto value = parse_json_strict(reply.body, last_wins);
        if (value) return std::move(*value);
        trace_envelope_parse_failure(url, value.error(), reply.body);
        return std::unexpected(ActionApiError::invalid_response());
    }
    trace(fmt::format("POST {} \u2192 HTTP {} body={}", url, reply.status, body_preview(text)));
    // A 402 whose body does not read falls through to http(402); one that reads as `{}` gives
    // payment_required with both figures 0.
    if (reply.status == 402) {
        if (auto body = read_payment_required_body(text))
            return std::unexpected(ActionApiError::payment_required(body->required_credits, body->balance));
    }
    return std::unexpected(ActionApiError::http(reply.status));
}

void trace_envelope_parse_failure(const std::string& url, const JsonError& error, std::string_view body) {
    trace(fmt::format("POST {} \u2192 JSON envelope parse failed: {} body={}", url, json_error_text(error),
                      body_preview(utf8_lossy(body))));
}

HttpResult post_authorized_json(const std::string& url, const Json& body, std::string_view bearer_token) {
    HttpClient client = http_client_for(HttpPurpose::account_api, url);
    HttpRequest request = request_from_url(client, "POST", url);
    request.header("authorization", fmt::format("Bearer {}", bearer_token))
        .header("Content-Type", "application/json")
        .json_body(body);
    return request.send();
}

ActionApiResult send_authorized_json_request_blocking(const std::string& url, const Json& body,
                                                      std::string_view bearer_token) {
    return classify_authorized_json_reply(url, post_authorized_json(url, body, bearer_token));
}

asio::awaitable<ActionApiResult> send_authorized_json_request(Runtime& runtime, std::string url, Json body,
                                                              std::string bearer_token) {
    // The job owns url, body and token, so it does not depend on the parameters of the coroutine
    // while it runs.
    auto job = [url = std::move(url), body = std::move(body), token = std::move(bearer_token)] {
        return send_authorized_json_request_blocking(url, body, token);
    };
    co_return co_await runtime.blocking(std::move(job));
}

}  // namespace tovalin
