/*
 * Renders one ActionApiError as plain text or as a JSON object, and reads two reply shapes of the
 * service: the 402 figures and the envelope around data. The renderers switch on the kind and use
 * only the fields that belong to it, so a field set for another kind is ignored. The readers
 * return a JsonResult and leave it to the caller to decide which ActionApiError a failed read
 * becomes.
 */
#include "web_api/api_error.hpp"

#include <fmt/format.h>

#include "core/try.hpp"

namespace tovalin {

std::string action_api_error_text(const ActionApiError& error) {
    using Kind = ActionApiError::Kind;
    switch (error.kind) {
        case Kind::not_signed_in:
            return "not signed in";
        case Kind::account_changed:
            return "account changed";
        case Kind::network:
            return error.detail ? "network error: " + *error.detail : "network error";
        case Kind::http:
            return error.detail ? fmt::format("HTTP {}: {}", error.status, *error.detail)
                                : fmt::format("HTTP {}", error.status);
        case Kind::payment_required:
            // The balance comes first, the reverse of the argument order of payment_required(): a
            // balance of 3 against 10 required credits reads "payment required (3/10)".
            return fmt::format("payment required ({}/{})", error.balance, error.required_credits);
        case Kind::invalid_response:
            return error.detail ? "invalid response: " + *error.detail : "invalid response";
        case Kind::update_required:
            return "update required";
        case Kind::adopted_catalog_pet:
            return "adopted catalog pets use local action URLs only";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "network error";
}

std::string action_api_error_message(const ActionApiError& error) {
    if (error.kind == ActionApiError::Kind::not_signed_in) return "Not signed in.";
    return action_api_error_text(error);
}

Json pet_action_api_error_json(const ActionApiError& error) {
    using Kind = ActionApiError::Kind;
    Json out = Json::object();
    // Leaves detail out when it is not set, so the object never carries a null detail. Writing it
    // before kind keeps the members in name order.
    auto with_detail = [&](std::string_view kind) {
        if (error.detail) out["detail"] = *error.detail;
        out["kind"] = kind;
    };
    switch (error.kind) {
        case Kind::not_signed_in:
            out["kind"] = "notSignedIn";
            break;
        case Kind::account_changed:
            out["kind"] = "accountChanged";
            break;
        case Kind::network:
            with_detail("network");
            break;
        case Kind::http:
            with_detail("http");
            out["status"] = error.status;
            break;
        case Kind::payment_required:
            out["balance"] = error.balance;
            out["kind"] = "paymentRequired";
            out["required_credits"] = error.required_credits;
            break;
        case Kind::invalid_response:
            with_detail("invalidResponse");
            break;
        case Kind::update_required:
            out["kind"] = "blocked";
            break;
        case Kind::adopted_catalog_pet:
            out["kind"] = "adoptedCatalogPet";
            break;
    }
    return out;
}

JsonResult<PaymentRequiredResponseBody> read_payment_required_body(std::string_view text) {
    return read_json_record_text(text, [](const Json& value) -> JsonResult<PaymentRequiredResponseBody> {
        auto record = TRY(JsonRecord::open(value, "PaymentRequiredResponseBody", {"requiredCredits", "balance"}));
        auto required = TRY(record.optional("requiredCredits", json_read_i64));
        auto balance = TRY(record.optional("balance", json_read_i64));
        // Either figure may be missing, so `{}` reads as 0 and 0, and {"requiredCredits": 10,
        // "balance": -4} reads as 10 and 0. A figure that json_read_i64 refuses fails the whole
        // read instead.
        auto clamp = [](const std::optional<std::int64_t>& v) { return v && *v > 0 ? *v : 0; };
        return PaymentRequiredResponseBody{clamp(required), clamp(balance)};
    });
}

JsonResult<Json> read_api_envelope(const Json& reply) {
    auto record = TRY(JsonRecord::open(reply, "ApiEnvelope", {"data"}));
    // The identity reader passes the data value on untyped; its shape is left to whoever reads it
    // next.
    return record.required("data", [](const Json& v) -> JsonResult<Json> { return v; });
}

JsonResult<Json> read_api_envelope_text(std::string_view text) {
    return read_json_record_text(text, [](const Json& v) { return read_api_envelope(v); });
}

}  // namespace tovalin
