/*
 * Fetches a pet's catalog over HTTP, checks the reply and caches it under the account generation
 * and pet id. fetch_catalog_actions drives the path: it notes the session's generation and token,
 * sends the request, unwraps the envelope and hands the data to read_catalog_list_response, which
 * descends through the definition, label and generation readers and stops at the first bad member.
 * A reply is therefore accepted whole or not at all, and a failed fetch leaves an earlier cache
 * entry in place. read_catalog_actions_cache makes no request; it looks up the entry under the
 * session's present generation.
 */
#include "pet_library/catalog_actions.hpp"

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "core/percent_encoding.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/library_state.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kPetDetailsPrefix = "[tovalin-pet-details] ";

// Both languages are required. The error text reaches direct callers of
// read_catalog_list_response, whereas fetch_catalog_actions turns every read error into
// invalid_response.
JsonResult<CatalogActionLabels> read_labels(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct CatalogActionLabels"));
    auto record = TRY(JsonRecord::open(value, "CatalogActionLabels", {"zh", "en"}));
    auto zh = TRY(record.required("zh", json_read_string));
    auto en = TRY(record.required("en", json_read_string));
    return CatalogActionLabels{std::move(zh), std::move(en)};
}

JsonResult<CatalogActionGeneration> read_generation(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct CatalogActionGeneration"));
    auto record =
        TRY(JsonRecord::open(value, "CatalogActionGeneration",
                             {"mode", "firstFramePose", "lastFramePose", "identityReference", "durationSec"}));
    CatalogActionGeneration out;
    out.mode = TRY(record.required("mode", json_read_string));
    // Each pair ties a member name to its field in `out`. The fields are held as pointers so that
    // writing through the loop's copy of the pair still fills `out`.
    for (auto [member, slot] : {std::pair{"firstFramePose", &out.first_frame_pose},
                                {"lastFramePose", &out.last_frame_pose},
                                {"identityReference", &out.identity_reference}}) {
        *slot = TRY(record.optional(member, json_read_string));
    }
    out.duration_sec = TRY(record.required("durationSec", json_read_u32));
    return out;
}

JsonResult<CatalogActionDefinition> read_definition(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "struct CatalogActionDefinition"));
    auto record = TRY(
        JsonRecord::open(value, "CatalogActionDefinition", {"key", "credits", "labels", "generation", "latestTask"}));
    CatalogActionDefinition out;
    out.key = TRY(record.required("key", json_read_string));
    out.credits = TRY(record.required("credits", json_read_u32));
    out.labels = TRY(record.required("labels", read_labels));
    out.generation = TRY(record.required("generation", read_generation));
    // A missing latestTask and an explicit null both leave the field empty, and the writer turns
    // either into null.
    if (const Json* task = record.find("latestTask"); task && !task->is_null()) out.latest_task = *task;
    return out;
}

// The id is encoded because it is free text at this point: an id such as "a&b" is sent as "a%26b"
// and cannot start a second query parameter.
std::string catalog_url(const ServiceOrigins& origins, std::string_view pet_id) {
    return origins.api_url("/api/desktop/catalog-actions?petId=" + percent_encode_unreserved(pet_id));
}

}  // namespace

Json catalog_actions_entry_json(const CatalogActionsEntry& entry) {
    Json actions = Json::array();
    for (const auto& action : entry.actions) {
        Json generation = Json::object();
        generation["mode"] = action.generation.mode;
        // Poses and the identity reference are left out when empty, unlike latestTask below, which
        // is then written as null.
        if (action.generation.first_frame_pose) generation["firstFramePose"] = *action.generation.first_frame_pose;
        if (action.generation.last_frame_pose) generation["lastFramePose"] = *action.generation.last_frame_pose;
        if (action.generation.identity_reference)
            generation["identityReference"] = *action.generation.identity_reference;
        generation["durationSec"] = action.generation.duration_sec;
        Json item = Json::object();
        item["key"] = action.key;
        item["credits"] = action.credits;
        item["labels"] = Json::object();
        item["labels"]["zh"] = action.labels.zh;
        item["labels"]["en"] = action.labels.en;
        item["generation"] = std::move(generation);
        item["latestTask"] = action.latest_task ? *action.latest_task : Json(nullptr);
        actions.push_back(std::move(item));
    }
    Json out = Json::object();
    out["petId"] = entry.pet_id;
    out["accountGeneration"] = entry.account_generation;
    out["actions"] = std::move(actions);
    out["fetchedAtMs"] = entry.fetched_at_ms;
    return out;
}

JsonResult<std::vector<CatalogActionDefinition>> read_catalog_list_response(const Json& data) {
    if (!data.is_object()) return std::unexpected(json_invalid_type(data, "struct CatalogListResponse"));
    auto record = TRY(JsonRecord::open(data, "CatalogListResponse", {"actions"}));
    // An empty array is valid and gives an entry without actions, which a cache lookup returns as
    // an entry and not as "none".
    return record.required("actions", [](const Json& list) -> JsonResult<std::vector<CatalogActionDefinition>> {
        if (!list.is_array()) return std::unexpected(json_invalid_type(list, "a sequence"));
        std::vector<CatalogActionDefinition> out;
        for (const auto& item : list) {
            auto action = TRY(read_definition(item));
            out.push_back(std::move(action));
        }
        return out;
    });
}

// The generation prints as digits only, so the first colon ends it and two different pairs cannot
// share a key: generation 3 and pet "a:b" give "3:a:b".
std::string catalog_actions_key(std::uint64_t generation, std::string_view pet_id) {
    return fmt::format("{}:{}", generation, pet_id);
}

void CatalogActionsCache::store(CatalogActionsEntry entry) {
    // The key is built before the entry is moved into the map, and outside the lock. Storing under
    // an existing key replaces the older entry.
    std::string key = catalog_actions_key(entry.account_generation, entry.pet_id);
    std::lock_guard lock(m_mutex);
    m_entries.insert_or_assign(std::move(key), std::move(entry));
}

std::optional<CatalogActionsEntry> CatalogActionsCache::read(std::uint64_t generation, std::string_view pet_id) const {
    std::string key = catalog_actions_key(generation, pet_id);
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    // The copy is made while the lock is still held. A reference into the map could be overwritten
    // by a concurrent store once the lock is released.
    return it->second;
}

CatalogActionsCache& catalog_actions_cache(App& app) {
    if (auto* cache = app.try_state<CatalogActionsCache>()) return *cache;
    return app.manage(std::make_unique<CatalogActionsCache>());
}

std::optional<CatalogActionsEntry> read_catalog_actions_entry(App& app, std::uint64_t generation,
                                                              std::string_view pet_id) {
    return catalog_actions_cache(app).read(generation, pet_id);
}

// The id is taken by value so that the coroutine owns it across suspension; `app` is a reference
// and must outlive the call. An outdated application or a missing token ends the call before any
// request is made.
asio::awaitable<std::expected<CatalogActionsEntry, ActionApiError>> fetch_catalog_actions(App& app,
                                                                                          std::string pet_id_arg) {
    const std::string pet_id(trim_unicode_whitespace(pet_id_arg));
    if (update_required(app)) co_return std::unexpected(ActionApiError::update_required());
    auto& library = pet_library(app);
    auto* session = &library_session(app);
    // Read before the token on purpose. In the other order, an account switch between the two
    // reads could pair the old account's token with the new generation, and the check after the
    // reply would not notice.
    const std::uint64_t generation = session->generation();
    auto token = session->current_bearer();
    if (!token) co_return std::unexpected(ActionApiError::not_signed_in());

    std::string url = catalog_url(library.origins(), pet_id);
    debug_log(kPetDetailsPrefix, fmt::format("catalog_list localPetId={} cloudPetId={} url={}", pet_id, pet_id, url));
    auto request = request_from_url(http_client_for(HttpPurpose::account_api, url), "GET", url);
    request.header("authorization", "Bearer " + *token);
    HttpResult reply = co_await request.send_async(app.runtime());
    if (!reply) {
        // Only a failure in the send stage counts as a network error; one in a later stage is
        // reported as an invalid response.
        if (reply.error().stage == HttpFailure::Stage::send) {
            debug_log(kPetDetailsPrefix, fmt::format("GET {} \u2192 network error: {}", url, reply.error().message));
            co_return std::unexpected(ActionApiError::network());
        }
        co_return std::unexpected(ActionApiError::invalid_response());
    }
    // Tested ahead of the general status check, which would otherwise report it as a plain HTTP
    // error.
    if (reply->status == 401) co_return std::unexpected(ActionApiError::not_signed_in());
    std::string text = utf8_lossy(reply->body);
    if (!is_success(reply->status)) {
        debug_log(kPetDetailsPrefix,
                  fmt::format("GET {} \u2192 HTTP {} body={}", url, reply->status, body_preview(text)));
        co_return std::unexpected(ActionApiError::http(reply->status));
    }
    auto parsed = parse_json_strict(text);
    if (!parsed) co_return std::unexpected(ActionApiError::invalid_response());
    // The account may have changed while the request was in flight. If the fetch began in
    // generation 4 and the session is now at 5, the reply belongs to the earlier account and is
    // dropped unstored.
    if (session->generation() != generation) co_return std::unexpected(ActionApiError::account_changed());
    auto data = parsed->is_object() ? read_api_envelope(*parsed) : json_fail("not an object");
    if (!data) co_return std::unexpected(ActionApiError::invalid_response());
    auto actions = read_catalog_list_response(*data);
    if (!actions) co_return std::unexpected(ActionApiError::invalid_response());
    // The readers accept any string as a key, so keys are checked here, before the store. One
    // unknown key rejects the whole reply.
    for (const auto& action : *actions) {
        if (!is_catalog_action_key(action.key)) co_return std::unexpected(ActionApiError::invalid_response());
    }
    // Uses the generation noted at the start, not a fresh read, so a change just after the check
    // above files the entry under the old generation, where current lookups do not find it.
    CatalogActionsEntry entry{pet_id, generation, std::move(*actions), now_ms()};
    catalog_actions_cache(app).store(entry);
    co_return entry;
}

// Trims the id just as fetch_catalog_actions does before storing, so both arrive at the same key.
std::optional<CatalogActionsEntry> read_catalog_actions_cache(App& app, std::string_view pet_id) {
    return read_catalog_actions_entry(app, library_session(app).generation(), trim_unicode_whitespace(pet_id));
}

}  // namespace tovalin
