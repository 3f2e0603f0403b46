/*
 * Loads the account's credits and entitlements from the web API and turns each reply into a value
 * the pages can show. Both loaders run through one coroutine template, which looks at the session,
 * tries the cache, sends the request, hands the reply to the loader's own reader and settles the
 * result. Trouble is reported in two ways: an error status from the service becomes a value with
 * an error text, while a failed request or an unreadable body becomes a failed Result. The account
 * generation taken at the start ties the answer to the account that asked for it.
 */
#include "auth/account_data.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "auth/session.hpp"
#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "pet_library/adoption.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

// The status travels with the body because the readers decide by it first and parse the body only
// when it is a success.
struct AnsweredBody {
    std::uint16_t status = 0;
    std::string body;
};

// One GET with the bearer token; the whole body is read whatever the status. `noun` names the
// data in the two failure texts.
asio::awaitable<Result<AnsweredBody>> get_account_data(App& app, std::string_view path, std::string_view noun,
                                                       const std::string& token) {
    std::string url = app_service_origins(app).api_url(path);
    auto request = request_from_url(http_client_for(HttpPurpose::account_api, url), "GET", url);
    request.header("Authorization", "Bearer " + token);
    HttpResult reply = co_await request.send_async(app.runtime());
    if (!reply) {
        const HttpFailure& failure = reply.error();
        // The stage separates a request that failed while being sent from a reply that could not
        // be read, so the two texts differ.
        if (failure.stage == HttpFailure::Stage::send)
            co_return fail("Network error while loading {}: {}", noun, failure.message);
        co_return fail("Could not read {} response: {}", noun, failure.message);
    }
    co_return AnsweredBody{reply->status, std::move(reply->body)};
}

// What the session says before any request: the key user, or the answer without one.
enum class SessionTurn { ask, signed_out, offline };
SessionTurn session_turn(const AuthSnapshot& snapshot) {
    switch (snapshot.status) {
        case AuthSnapshot::Status::signed_in:
            return snapshot.user ? SessionTurn::ask : SessionTurn::signed_out;
        case AuthSnapshot::Status::offline_pending_verification:
            return SessionTurn::offline;
        default:
            return SessionTurn::signed_out;
    }
}

// Step 10 of both loaders: drop an answer of another account, keep error-free answers, empty
// the slot on an error answer.
template <class T>
Result<T> settle(AuthController& auth, std::uint64_t generation, AccountDataSlot<T>& slot, const std::string& origin,
                 const std::string& user_id, T value) {
    // This comes before any use of the slot, so a late answer can neither replace nor clear what
    // the new account has cached. With a request begun at generation 4 and the account now at 5,
    // the caller gets the failure and the slot stays as it is.
    if (!auth.is_current_account_generation(generation)) return fail(std::string(kAccountChangedText));
    if (value.error) {
        slot.clear();
    } else {
        // The slot gets a copy, since the same value is still returned to the caller.
        slot.store(origin, user_id, value);
    }
    return value;
}

}  // namespace

// A 404 answer, for example, is written as {"uiVisible": true, "error": "Credits are temporarily
// unavailable."}, with no balance member.
Json account_credits_json(const AccountCredits& credits) {
    Json out = Json::object();
    out["uiVisible"] = credits.ui_visible;
    if (credits.balance) out["balance"] = *credits.balance;
    if (credits.error) out["error"] = *credits.error;
    return out;
}

Json account_entitlements_json(const AccountEntitlements& entitlements) {
    Json out = Json::object();
    out["premium"] = entitlements.premium;
    if (entitlements.error) out["error"] = *entitlements.error;
    return out;
}

// The object check comes before the record is opened, so an array or a bare number is reported as
// a wrong type for the struct. Each TRY returns the first error, so no partly filled body gets
// out.
JsonResult<CreditsApiBody> read_credits_body(std::string_view text) {
    return read_json_record_text(text, [](const Json& value) -> JsonResult<CreditsApiBody> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct CreditsApiBody"));
        auto record = TRY(JsonRecord::open(value, "CreditsApiBody", {"balance", "uiVisible"}));
        auto balance = TRY(record.required("balance", json_read_i64));
        auto visible = TRY(record.required("uiVisible", json_read_bool));
        return CreditsApiBody{balance, visible};
    });
}

JsonResult<EntitlementsApiBody> read_entitlements_body(std::string_view text) {
    return read_json_record_text(text, [](const Json& value) -> JsonResult<EntitlementsApiBody> {
        if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct EntitlementsApiBody"));
        auto record = TRY(JsonRecord::open(value, "EntitlementsApiBody", {"premium"}));
        auto premium = TRY(record.required("premium", json_read_bool));
        return EntitlementsApiBody{premium};
    });
}

namespace {

// Steps shared by both loaders: the session's turn, the fresh cached answer, the request with
// the bearer token, then `read_answer` turns the server's answer into the value to settle.
template <class T, class ReadAnswer>
asio::awaitable<Result<T>> load_account_data(App& app, bool force_refresh,
                                             AccountDataSlot<T>& (AuthController::*cache)(), std::string_view path,
                                             std::string_view noun, ReadAnswer read_answer) {
    auto& auth = auth_controller(app);
    // Read before the snapshot and the token: if the account moves on between these reads or
    // during the request, settle sees an outdated generation and drops the answer.
    const std::uint64_t generation = auth.account_generation();
    const std::string origin = app_service_origins(app).web_api;
    auto& slot = (auth.*cache)();
    AuthSnapshot snapshot = auth.auth_snapshot();
    switch (session_turn(snapshot)) {
        // Offline gives the default value but leaves the slot alone, whereas signed out also
        // empties it.
        case SessionTurn::offline:
            co_return T{};
        case SessionTurn::signed_out:
            slot.clear();
            co_return T{};
        case SessionTurn::ask:
            break;
    }
    const std::string user_id = snapshot.user->id;
    // A forced refresh skips only the lookup; its answer still goes through settle and can renew
    // the cached entry.
    if (!force_refresh) {
        if (auto fresh = slot.lookup(origin, user_id)) co_return std::move(*fresh);
    }
    auto token = auth.current_bearer_token();
    if (!token) co_return fail(std::string(kAccountNotSignedInText));
    auto answered = co_await get_account_data(app, path, noun, *token);
    // A failure here, or from read_answer below, returns before settle, so an entry already in the
    // slot survives it.
    if (!answered) co_return fail(std::move(answered).error());

    auto value = CO_TRY(read_answer(*answered));
    co_return settle(auth, generation, slot, origin, user_id, std::move(value));
}

}  // namespace

// A plain function that returns the coroutine's awaitable. The template takes the reader by value,
// so the lambda lives in the coroutine frame after this function has returned.
asio::awaitable<Result<AccountCredits>> load_account_credits(App& app, bool force_refresh) {
    return load_account_data<AccountCredits>(
        app, force_refresh, &AuthController::credits_cache, "/api/desktop/credits", "credits",
        [](const AnsweredBody& answered) -> Result<AccountCredits> {
            AccountCredits value;
            if (answered.status == 404) {
                // The error text makes settle empty the slot, so the next load asks the service
                // again.
                value = {true, std::nullopt, "Credits are temporarily unavailable."};
            } else if (answered.status == 401) {
                // Same value as for a signed-out session: hidden, with no balance and no error.
                // Without an error, settle stores it like a normal answer.
                value = {};
            } else if (!is_success(answered.status)) {
                value = {true, std::nullopt, fmt::format("Could not load credits (HTTP {}).", answered.status)};
            } else {
                auto body = read_credits_body(answered.body);
                if (!body) return fail("Unexpected credits response: {}", json_error_text(body.error()));
                // The balance is passed on only when the service wants it visible: -5 with
                // uiVisible true becomes 0, and 12 with uiVisible false leaves the balance empty.
                value.ui_visible = body->ui_visible;
                // A negative balance is shown as none left.
                if (body->ui_visible) value.balance = std::max<std::int64_t>(body->balance, 0);
            }
            return value;
        });
}

// Works like load_account_credits, but 404 has no case of its own and falls under the general HTTP
// error text.
asio::awaitable<Result<AccountEntitlements>> load_account_entitlements(App& app, bool force_refresh) {
    return load_account_data<AccountEntitlements>(
        app, force_refresh, &AuthController::entitlements_cache, "/api/desktop/entitlements", "entitlements",
        [](const AnsweredBody& answered) -> Result<AccountEntitlements> {
            AccountEntitlements value;
            if (answered.status == 401) {
                value = {};
            } else if (!is_success(answered.status)) {
                // Premium is false beside an error, so a caller has to look at `error` to tell
                // "not premium" from "not known".
                value = {false, fmt::format("Could not load entitlements (HTTP {}).", answered.status)};
            } else {
                auto body = read_entitlements_body(answered.body);
                if (!body) return fail("Unexpected entitlements response: {}", json_error_text(body.error()));
                value.premium = body->premium;
            }
            return value;
        });
}

}  // namespace tovalin
