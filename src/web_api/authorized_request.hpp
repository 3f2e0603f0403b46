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

}  // namespace tovalin
