#pragma once
// A pet's action board on the maker's web API (what the service holds per action: its status,
// whether it may be regenerated or deleted, its video addresses) and the operations on one of
// its actions. Nothing of it is stored locally; failures are the service's structured error.
#include <asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "web_api/api_error.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

class App;

struct PetActionMenuRow {
    std::string clip_key;
    std::string status;
    bool can_regenerate = false;
    bool can_delete = false;
    std::optional<std::string> mp4_url;
    std::optional<std::string> mp4_file_name;
    std::optional<std::string> webm_url;
    std::optional<std::string> webm_file_name;
    std::optional<std::string> raw_url;
    std::optional<std::string> raw_file_name;

    bool operator==(const PetActionMenuRow&) const = default;
};

// The web API's "/api/desktop/pet-actions/" + the trimmed id as one percent-encoded path
// segment. Nothing for an id that trims to "", "." or "..": the client would remove such a
// segment and the request would reach another endpoint.
std::optional<std::string> pet_actions_url(const ServiceOrigins& origins, std::string_view pet_id);

// The reply body {"data": {"rows": [row…]}}, strictly: one JSON value, each record an object, a
// required member missing or any member of the wrong type fails the whole board.
JsonResult<std::vector<PetActionMenuRow>> read_pet_action_board(std::string_view body);
// One object per row with its ten keys in order, an absent address or name as null.
Json pet_action_rows_json(const std::vector<PetActionMenuRow>& rows);

using PetActionBoardResult = std::expected<std::vector<PetActionMenuRow>, ActionApiError>;
// One GET with the bearer token; a reply that arrives after the account changed is refused.
asio::awaitable<PetActionBoardResult> fetch_pet_action_board(App& app, std::string pet_id);

// "delete", "regenerate" or "mock" (exactly) posted for one action; after the service accepted a
// "delete", the action's local clip is reset when the pet is adopted here.
asio::awaitable<std::expected<void, ActionApiError>> run_pet_action_op(App& app, std::string pet_id,
                                                                       std::string clip_key, std::string op);

}  // namespace tovalin
