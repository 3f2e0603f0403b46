#pragma once
// The authorised JSON request of the action service: one POST with the bearer token through
// the account_api client, the reply classified into a JSON value or an ActionApiError:
//   no head (bad URL, bad token byte, connect/TLS failure, time-out) -> network
//   body not read to its end (incl. the size cap)                    -> invalid_response
//   401                                                              -> not_signed_in
//   2xx with one JSON value (strict: nothing may follow)             -> the value
//   2xx otherwise (also empty)                                       -> invalid_response
//   402 whose body reads as PaymentRequiredResponseBody              -> payment_required
//   any other status (1xx, 3xx, 402 without figures, 4xx, 5xx)       -> http(status)
// Failures other than 401 print "[tovalin-pet-details] …" lines with debug logging on; the
// token never appears in them and reply texts appear only as body_preview.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "core/http/client.hpp"
#include "core/json.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

class Runtime;

using ActionApiResult = std::expected<Json, ActionApiError>;

// Blocking; one attempt, no retry. `url` is the full URL (origin + path).
ActionApiResult send_authorized_json_request_blocking(const std::string& url, const Json& body,
                                                      std::string_view bearer_token);

// The same on the run time's blocking pool, for asynchronous commands and tasks.
asio::awaitable<ActionApiResult> send_authorized_json_request(Runtime& runtime, std::string url, Json body,
                                                              std::string bearer_token);

// The classification above for a reply already sent as "POST {url}".
ActionApiResult classify_authorized_json_reply(const std::string& url, const HttpResult& result);

// The POST itself: bearer, Content-Type and the sorted compact body; the reply unclassified.
HttpResult post_authorized_json(const std::string& url, const Json& body, std::string_view bearer_token);
// The debug line of a 2xx reply that did not read as the expected record.
void trace_envelope_parse_failure(const std::string& url, const JsonError& error, std::string_view body);

// As send_authorized_json_request_blocking, except that a 2xx reply is read strictly (duplicate
// members refused) as an envelope whose "data" `read_data` turns into its record; a reply that
// does not read is invalid_response with the envelope debug line.
template <class Reader>
auto send_authorized_record_request_blocking(const std::string& url, const Json& body, std::string_view bearer_token,
                                             Reader read_data)
    -> std::expected<typename decltype(read_data(std::declval<const Json&>()))::value_type, ActionApiError> {
    HttpResult result = post_authorized_json(url, body, bearer_token);
    if (result && is_success(result->status)) {
        auto record = read_json_record_text(result->body, [&](const Json& reply) {
            auto data = read_api_envelope(reply);
            return data ? read_data(*data) : std::unexpected(data.error());
        });
        if (record) return std::move(*record);
        trace_envelope_parse_failure(url, record.error(), result->body);
        return std::unexpected(ActionApiError::invalid_response());
    }
    // Not a 2xx: the classification always gives an error.
    return std::unexpected(classify_authorized_json_reply(url, result).error());
}

}  // namespace tovalin
