#pragma once
// The structured error of the maker's action service (one type for every caller: the action
// lifecycle, the pet action board and operations, the catalog actions), its JSON and text
// forms, the HTTP 402 body, the reply envelope and the reply-text preview used in log lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"

namespace tovalin {

struct ActionApiError {
    enum class Kind {
        not_signed_in,       // no bearer token, or HTTP 401
        account_changed,     // a reply arrived after the signed-in account changed
        network,             // not sent, or no reply arrived
        http,                // a status the caller does not handle otherwise
        payment_required,    // HTTP 402 with the credit figures
        invalid_response,    // the body was unreadable or not the expected JSON
        update_required,     // the update gate is closed ("blocked")
        adopted_catalog_pet  // adopted catalog pets use local action URLs only
    };

    Kind kind = Kind::network;
    std::uint16_t status = 0;           // http
    std::optional<std::string> detail;  // network, http, invalid_response
    std::int64_t required_credits = 0;  // payment_required, never negative
    std::int64_t balance = 0;           // payment_required, never negative

    static ActionApiError not_signed_in() { return {Kind::not_signed_in}; }
    static ActionApiError account_changed() { return {Kind::account_changed}; }
    static ActionApiError network(std::optional<std::string> detail = std::nullopt) {
        return {Kind::network, 0, std::move(detail)};
    }
    static ActionApiError http(std::uint16_t status, std::optional<std::string> detail = std::nullopt) {
        return {Kind::http, status, std::move(detail)};
    }
    static ActionApiError payment_required(std::int64_t required_credits, std::int64_t balance) {
        return {Kind::payment_required, 0, std::nullopt, required_credits, balance};
    }
    static ActionApiError invalid_response(std::optional<std::string> detail = std::nullopt) {
        return {Kind::invalid_response, 0, std::move(detail)};
    }
    static ActionApiError update_required() { return {Kind::update_required}; }
    static ActionApiError adopted_catalog_pet() { return {Kind::adopted_catalog_pet}; }

    bool operator==(const ActionApiError&) const = default;
};

// The pet action commands name the same error this way.
using PetActionApiError = ActionApiError;

// "not signed in", "network error[: {}]", "HTTP {}[: {}]", "payment required ({balance}/{required})", …
std::string action_api_error_text(const ActionApiError& error);
// As the text, except not signed in reads "Not signed in."
std::string action_api_error_message(const ActionApiError& error);
// The rejection object: {"kind": "notSignedIn"} … members in ascending byte order, an absent
// detail left out ("blocked" for update_required).
Json pet_action_api_error_json(const ActionApiError& error);

// The body of an HTTP 402 reply, read from its text (strict: duplicate members and trailing
// data are errors). Absent, null, zero or negative figures become 0.
struct PaymentRequiredResponseBody {
    std::int64_t required_credits = 0;
    std::int64_t balance = 0;
};
JsonResult<PaymentRequiredResponseBody> read_payment_required_body(std::string_view text);

// The "data" member of a reply envelope read as a typed record ("missing field `data`").
JsonResult<Json> read_api_envelope(const Json& reply);
JsonResult<Json> read_api_envelope_text(std::string_view text);

}  // namespace tovalin
