/*
 * Fetches the premium pack's price and starts its checkout through the web API. Both requests
 * share one pattern: check the app version, send, sort failures into short text codes, then read
 * the JSON strictly by field. The plan request carries no token and returns most failures inside
 * the plan, so the page still has something to show. The checkout request needs a bearer token,
 * fails outright, and releases an address only if the account is unchanged and the origin is
 * accepted.
 */
#include "auth/premium_pack.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "auth/session.hpp"
#include "core/http/client.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "web_api/api_error.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPetDetailsPrefix = "[tovalin-pet-details] ";

bool is_blank(std::string_view text) {
    return trim_unicode_whitespace(text).empty();
}

// The code travels in the plan's error field next to an empty label and available set to false, so
// the result counts as a success to the caller.
PremiumPackPlan failed_plan(std::string code) {
    return PremiumPackPlan{"", false, std::move(code)};
}

struct PlanApiBody {
    std::string price_label;
    bool available = false;
};

// Both fields are required: an answer lacking either one, or holding another type, is a parse
// error and not a plan with defaults.
JsonResult<PlanApiBody> read_plan_body(std::string_view text) {
    return read_json_record_text(text, [](const Json& value) -> JsonResult<PlanApiBody> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct PlanApiBody"));
        auto record = TRY(JsonRecord::open(value, "PlanApiBody", {"priceLabel", "available"}));
        auto label = TRY(record.required("priceLabel", json_read_string));
        auto available = TRY(record.required("available", json_read_bool));
        return PlanApiBody{std::move(label), available};
    });
}

JsonResult<std::string> read_checkout_body(std::string_view text) {
    return read_json_record_text(text, [](const Json& value) -> JsonResult<std::string> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct CheckoutResponse"));
        auto record = TRY(JsonRecord::open(value, "CheckoutResponse", {"url"}));
        return record.required("url", json_read_string);
    });
}

// The `error` text of a 409 or 503 answer, when it says something.
std::optional<std::string> read_error_body_text(std::string_view text) {
    auto error = read_json_record_text(text, [](const Json& value) -> JsonResult<std::optional<std::string>> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct ErrorBody"));
        auto record = TRY(JsonRecord::open(value, "ErrorBody", {"error"}));
        return record.optional("error", json_read_string);
    });
    // Three cases give nothing: text that cannot be read as the record, no error field, and a
    // blank one. The caller then falls back to the plain HTTP code.
    if (!error || !*error || is_blank(**error)) return std::nullopt;
    return std::move(**error);
}

// Accepts commas and semicolons alike and drops blank parts, so " a, ;b " gives "a" and "b".
std::vector<std::string> split_origins(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        auto comma = list.find_first_of(",;");
        auto part = trim_unicode_whitespace(list.substr(0, comma));
        if (!part.empty()) out.emplace_back(part);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return out;
}

}  // namespace

Json premium_pack_plan_json(const PremiumPackPlan& plan) {
    Json out = Json::object();
    out["priceLabel"] = plan.price_label;
    out["available"] = plan.available;
    // The key is left out when there is no error; it is not written as null.
    if (plan.error) out["error"] = *plan.error;
    return out;
}

// Blank names and ids are left out, while others are sent untrimmed. The count is tested for
// presence, so a count of 0 is still sent. With nothing set, the body is an empty object.
Json premium_checkout_body(const PremiumCheckoutRequest& request) {
    Json out = Json::object();
    if (request.pet_id && !is_blank(*request.pet_id)) out["petId"] = *request.pet_id;
    if (request.pet_name && !is_blank(*request.pet_name)) out["petName"] = *request.pet_name;
    if (request.premium_pet_count) out["premiumPetCount"] = *request.premium_pet_count;
    return out;
}

// The list is fixed when the program is built. Without the macro it is empty, and only the web
// API's own origin can pass accepted_checkout_url.
std::vector<std::string> compiled_checkout_origins() {
#ifdef TOVALIN_CHECKOUT_ORIGINS
    return split_origins(TOVALIN_CHECKOUT_ORIGINS);
#else
    return {};
#endif
}

// Returns the trimmed address if it may be opened, otherwise nothing. Whole origins are compared,
// not prefixes, so a host that merely begins with an accepted name does not match.
std::optional<std::string> accepted_checkout_url(std::string_view url, std::string_view web_api_origin,
                                                 const std::vector<std::string>& checkout_origins) {
    auto trimmed = std::string(trim_unicode_whitespace(url));
    auto parsed = parse_url(trimmed);
    auto api = parse_url(web_api_origin);
    if (!parsed || !api || parsed->host.empty()) return std::nullopt;
    // Plain http passes only when the web API itself is on a loopback host, as in local
    // development. The origin check below still applies to it.
    bool scheme_ok = parsed->scheme == "https" || (parsed->scheme == "http" && is_loopback_host(*api));
    if (!scheme_ok) return std::nullopt;
    std::string origin = url_origin(*parsed);
    if (origin == url_origin(*api)) return trimmed;
    for (const auto& allowed : checkout_origins) {
        // An entry that cannot be parsed is skipped and does not spoil the rest of the list.
        auto parsed_allowed = parse_url(allowed);
        if (parsed_allowed && url_origin(*parsed_allowed) == origin) return trimmed;
    }
    return std::nullopt;
}

asio::awaitable<Result<PremiumPackPlan>> get_premium_pack_plan(App& app) {
    CO_TRY(require_current_version(app));
    std::string url = app_service_origins(app).api_url("/api/desktop/premium-pack/plan");
    auto request = request_from_url(http_client_for(HttpPurpose::account_api, url), "GET", url);
    HttpResult reply = co_await request.send_async(app.runtime());
    if (!reply) {
        // Only a failure in the send stage counts as a network error. A failure at a later stage
        // means an answer had begun, so it is reported as an invalid response.
        if (reply.error().stage == HttpFailure::Stage::send) {
            debug_log(kPetDetailsPrefix, fmt::format("GET {} \u2192 network error: {}", url, reply.error().message));
            co_return failed_plan("premium_plan:network");
        }
        co_return failed_plan("premium_plan:invalid_response");
    }
    // The lossy copy is for the log. The parser below gets the raw body, so replaced bytes cannot
    // turn a broken answer into a readable one.
    std::string text = utf8_lossy(reply->body);
    if (!is_success(reply->status)) {
        debug_log(kPetDetailsPrefix,
                  fmt::format("GET {} \u2192 HTTP {} body={}", url, reply->status, body_preview(text)));
        co_return failed_plan(fmt::format("premium_plan:http_{}", reply->status));
    }
    auto body = read_plan_body(reply->body);
    if (!body) {
        debug_log(kPetDetailsPrefix, fmt::format("GET {} \u2192 parse failed: {} body={}", url,
                                                 json_error_text(body.error()), body_preview(text)));
        co_return failed_plan("premium_plan:invalid_response");
    }
    co_return PremiumPackPlan{std::move(body->price_label), body->available, std::nullopt};
}

asio::awaitable<Result<std::string>> create_premium_pack_checkout(App& app, PremiumCheckoutRequest checkout) {
    CO_TRY(require_current_version(app));
    auto& auth = auth_controller(app);
    // Read before the token and compared again after the reply. If the account changes in between,
    // even between these two reads, the generation no longer matches and the answer is discarded.
    const std::uint64_t generation = auth.account_generation();
    auto token = auth.current_bearer_token();
    if (!token) co_return fail(action_api_error_text(ActionApiError::not_signed_in()));

    const std::string web_api = app_service_origins(app).web_api;
    std::string url = app_service_origins(app).api_url("/api/desktop/premium-pack/checkout");
    auto request = request_from_url(http_client_for(HttpPurpose::account_api, url), "POST", url);
    request.header("Authorization", "Bearer " + *token)
        .header("Content-Type", "application/json")
        .body(premium_checkout_body(checkout).dump());
    HttpResult reply = co_await request.send_async(app.runtime());
    if (!reply) {
        if (reply.error().stage == HttpFailure::Stage::send) {
            debug_log(kPetDetailsPrefix, fmt::format("POST {} \u2192 network error: {}", url, reply.error().message));
            co_return fail("premium_checkout:network");
        }
        co_return fail("premium_checkout:invalid_response");
    }
    // Tested ahead of the general status check, so that the page gets its own code for a rejected
    // token instead of "premium_checkout:http_401".
    if (reply->status == 401) co_return fail("premium_checkout:not_signed_in");
    std::string text = utf8_lossy(reply->body);
    if (!is_success(reply->status)) {
        debug_log(kPetDetailsPrefix,
                  fmt::format("POST {} \u2192 HTTP {} body={}", url, reply->status, body_preview(text)));
        if (reply->status == 409 || reply->status == 503) {
            // For these two statuses the server's own text replaces the code, so callers must
            // expect free text here as well as "premium_checkout:" codes.
            if (auto said = read_error_body_text(text)) co_return fail(std::move(*said));
        }
        co_return fail("premium_checkout:http_{}", reply->status);
    }
    auto address = read_checkout_body(reply->body);
    if (!address) {
        debug_log(kPetDetailsPrefix, fmt::format("POST {} \u2192 parse failed: {} body={}", url,
                                                 json_error_text(address.error()), body_preview(text)));
        co_return fail("premium_checkout:invalid_response");
    }
    // The wait for the reply may have spanned a sign-out or a switch of account, and a checkout
    // made for the earlier account must not be opened for the new one.
    if (!auth.is_current_account_generation(generation)) co_return fail("premium_checkout:account_changed");
    if (is_blank(*address)) co_return fail("premium_checkout:invalid_response");
    auto accepted = accepted_checkout_url(*address, web_api, compiled_checkout_origins());
    if (!accepted) {
        // Only the origin: the address itself may carry the checkout session.
        debug_log(kPetDetailsPrefix, fmt::format("POST {} \u2192 refused checkout url origin={}", url,
                                                 body_preview(url_origin_text(*address))));
        co_return fail("premium_checkout:invalid_response");
    }
    co_return std::move(*accepted);
}

}  // namespace tovalin
