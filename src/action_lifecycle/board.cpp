/*
 * Turns a pet id into the address of its action board, fetches and strictly reads that board, and
 * posts operations on single actions to the same address. Both network calls note the account
 * generation before they take the token and compare it once a good reply is in, so an answer for
 * an earlier account is dropped. Callers get a coarse ActionApiError, while the detail of network,
 * status and parse failures goes to the debug trace. A delete the service accepted goes on to
 * reset the local clip.
 */
#include "action_lifecycle/board.hpp"

#include <fmt/format.h>

#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/runtime.hpp"
#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "core/percent_encoding.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "web_api/authorized_request.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPetDetailsPrefix = "[tovalin-pet-details] ";

void trace(std::string_view message) {
    debug_log(kPetDetailsPrefix, message);
}

// Reads in three groups: two required texts, two required flags, six optional texts. Each loop
// pairs a member name with a pointer into row, so a new member needs an entry here, in the name
// list given to open, and in pet_action_rows_json.
JsonResult<PetActionMenuRow> read_row(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct PetActionMenuRow"));
    auto record = TRY(JsonRecord::open(value, "PetActionMenuRow",
                                       {"clipKey", "status", "canRegenerate", "canDelete", "mp4Url", "mp4FileName",
                                        "webmUrl", "webmFileName", "rawUrl", "rawFileName"}));
    PetActionMenuRow row;
    // Only the first entry spells out std::pair: it fixes the element type that the plain braces
    // after it are converted to.
    for (auto [member, slot] : {std::pair{"clipKey", &row.clip_key}, {"status", &row.status}}) {
        auto text = TRY(record.required(member, json_read_string));
        *slot = std::move(text);
    }
    for (auto [member, slot] : {std::pair{"canRegenerate", &row.can_regenerate}, {"canDelete", &row.can_delete}}) {
        auto flag = TRY(record.required(member, json_read_bool));
        *slot = flag;
    }
    // An absent member leaves its slot as nullopt; one of the wrong type still fails the row.
    for (auto [member, slot] : {std::pair{"mp4Url", &row.mp4_url},
                                {"mp4FileName", &row.mp4_file_name},
                                {"webmUrl", &row.webm_url},
                                {"webmFileName", &row.webm_file_name},
                                {"rawUrl", &row.raw_url},
                                {"rawFileName", &row.raw_file_name}}) {
        auto text = TRY(record.optional(member, json_read_string));
        *slot = std::move(text);
    }
    return row;
}

JsonResult<std::vector<PetActionMenuRow>> read_board_data(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct BoardData"));
    auto record = TRY(JsonRecord::open(value, "BoardData", {"rows"}));
    // TRY inside the lambda returns from the lambda, so the first bad row ends the list and its
    // error becomes the result of required. An empty array is a valid board with no rows.
    return record.required("rows", [](const Json& list) -> JsonResult<std::vector<PetActionMenuRow>> {
        if (!list.is_array()) return std::unexpected(json_invalid_type(list, "a sequence"));
        std::vector<PetActionMenuRow> rows;
        for (const auto& item : list) {
            auto row = TRY(read_row(item));
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// The comparison is case-sensitive and untrimmed: "Delete" or "delete " is refused before a
// request is made.
bool is_operation(std::string_view op) {
    return op == "delete" || op == "regenerate" || op == "mock";
}

}  // namespace

std::optional<std::string> pet_actions_url(const ServiceOrigins& origins, std::string_view pet_id) {
    auto segment = trim_unicode_whitespace(pet_id);
    // The dot names are checked by hand because a dot is an unreserved character: encoding would
    // leave ".." as it is. A slash inside an id does get encoded, so "a/b" stays one segment,
    // "a%2Fb".
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    return origins.api_url("/api/desktop/pet-actions/" + percent_encode_unreserved(segment));
}

// Works from the outside in: JSON text, envelope object, its data, then the rows. Each step
// returns its own error, which fetch_pet_action_board writes to the trace.
JsonResult<std::vector<PetActionMenuRow>> read_pet_action_board(std::string_view body) {
    auto value = TRY(parse_json_strict(body));
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct Envelope"));
    auto data = TRY(read_api_envelope(value));
    return read_board_data(data);
}

Json pet_action_rows_json(const std::vector<PetActionMenuRow>& rows) {
    // Starts as an array, since a default Json is null and an empty board has to come out as [].
    Json out = Json::array();
    for (const auto& row : rows) {
        Json item = Json::object();
        item["clipKey"] = row.clip_key;
        item["status"] = row.status;
        item["canRegenerate"] = row.can_regenerate;
        item["canDelete"] = row.can_delete;
        item["mp4Url"] = opt_json(row.mp4_url);
        item["mp4FileName"] = opt_json(row.mp4_file_name);
        item["webmUrl"] = opt_json(row.webm_url);
        item["webmFileName"] = opt_json(row.webm_file_name);
        item["rawUrl"] = opt_json(row.raw_url);
        item["rawFileName"] = opt_json(row.raw_file_name);
        out.push_back(std::move(item));
    }
    return out;
}

// The id is taken by value because the coroutine's frame must own it across the await; app is only
// referenced and has to outlive the call.
asio::awaitable<PetActionBoardResult> fetch_pet_action_board(App& app, std::string pet_id) {
    const auto& account = *action_lifecycle_ports(app).account;
    // Read before the token: if the account changes between the two reads, the later comparison
    // sees a different number. The other way round, an old token could be paired with the new
    // generation and pass.
    const std::uint64_t generation = account.account_generation();
    auto token = account.bearer_token();
    if (!token) co_return std::unexpected(ActionApiError::not_signed_in());
    auto url = pet_actions_url(app_service_origins(app), pet_id);
    if (!url) co_return std::unexpected(ActionApiError::invalid_response());

    auto request = request_from_url(http_client_for(HttpPurpose::account_api, *url), "GET", *url);
    request.header("Authorization", "Bearer " + *token);
    HttpResult reply = co_await request.send_async(app.runtime());
    if (!reply) {
        // Only a failure in the send stage counts as a network error. One at another stage is
        // reported as an invalid response, without a trace.
        if (reply.error().stage == HttpFailure::Stage::send) {
            trace(fmt::format("GET {} \u2192 network error: {}", *url, reply.error().message));
            co_return std::unexpected(ActionApiError::network());
        }
        co_return std::unexpected(ActionApiError::invalid_response());
    }
    // Tested ahead of the general status check, so that an unaccepted token reads as "not signed
    // in" and not as a plain HTTP 401 error.
    if (reply->status == 401) co_return std::unexpected(ActionApiError::not_signed_in());
    if (!is_success(reply->status)) {
        // The body may hold any bytes, so it is made valid UTF-8 before it is shortened for the
        // trace.
        trace(fmt::format("GET {} \u2192 HTTP {} body={}", *url, reply->status, body_preview(utf8_lossy(reply->body))));
        co_return std::unexpected(ActionApiError::http(reply->status));
    }
    // A reply meant for another account is not looked at.
    if (account.account_generation() != generation) co_return std::unexpected(ActionApiError::account_changed());
    auto rows = read_pet_action_board(reply->body);
    if (!rows) {
        trace(fmt::format("GET {} \u2192 parse failed: {}", *url, json_error_text(rows.error())));
        co_return std::unexpected(ActionApiError::invalid_response());
    }
    co_return std::move(*rows);
}

asio::awaitable<std::expected<void, ActionApiError>> run_pet_action_op(App& app, std::string pet_id,
                                                                       std::string clip_key, std::string op) {
    // The cheap refusals come first: unknown operation, required update, no token, unusable id.
    // None of them sends anything.
    if (!is_operation(op)) co_return std::unexpected(ActionApiError::invalid_response());
    if (update_required(app)) co_return std::unexpected(ActionApiError::update_required());
    const auto& ports = action_lifecycle_ports(app);
    const std::uint64_t generation = ports.account->account_generation();
    auto token = ports.account->bearer_token();
    if (!token) co_return std::unexpected(ActionApiError::not_signed_in());
    auto url = pet_actions_url(app_service_origins(app), pet_id);
    if (!url) co_return std::unexpected(ActionApiError::invalid_response());

    // Page texts, so a control character cannot start a log line of its own.
    trace(fmt::format("pet_action_op petId={} clipKey={} op={}", escape_control_chars(pet_id),
                      escape_control_chars(clip_key), escape_control_chars(op)));
    Json body = Json::object();
    body["clipKey"] = clip_key;
    body["op"] = op;
    // The token is moved into the request and must not be used after this line.
    auto sent = co_await send_authorized_json_request(app.runtime(), *url, std::move(body), std::move(*token));
    if (!sent) co_return std::unexpected(sent.error());
    // Returning here also skips the local reset: a delete accepted for the earlier account leaves
    // the local clip alone.
    if (ports.account->account_generation() != generation) co_return std::unexpected(ActionApiError::account_changed());
    if (op != "delete") co_return std::expected<void, ActionApiError>{};

    // The service has dropped the action; the local clip follows when the pet lives here. Its
    // failure is only traced: the reply is the service's.
    auto pet = std::string(trim_unicode_whitespace(pet_id));
    auto key = std::string(trim_unicode_whitespace(clip_key));
    // A pet that is not adopted here has no local clip to reset, so the delete already counts as
    // done.
    if (!ports.adopted_pet->require_adopted_pet(pet)) co_return std::expected<void, ActionApiError>{};
    // The job owns copies of both texts and refers to app. It is awaited, so the caller's reply
    // comes only after the local reset has ended.
    auto job = [&app, pet, key] { return reset_local_pet_action(app, pet, key); };
    auto reset = co_await app.runtime().blocking(std::move(job));
    if (!reset) trace(fmt::format("pet action delete local clip failed: {}", reset.error()));
    co_return std::expected<void, ActionApiError>{};
}

}  // namespace tovalin
