/*
 * Keeps each pet's action rows in a map and serves them through two handlers per pet, one that
 * lists and one that changes them. Both check the bearer token through the callback before they
 * touch the rows. The map is shared between the handlers and the test's own calls, so m_mutex
 * guards each access to it.
 */
#include "standin/pet_actions.hpp"

#include "core/json_read.hpp"

namespace tovalin::standin {

namespace {

Reply unauthorised() {
    return Reply::json(401, R"({"message":"Unauthorized"})");
}

}  // namespace

void serve_pet_action_video(StandIn& server, const std::string& name, std::string bytes) {
    server.route("GET", kPetActionMediaPath + name, [bytes = std::move(bytes)](const RecordedRequest&) {
        Reply reply{200, {}, bytes};
        reply.content_type = "video/mp4";
        return reply;
    });
}

PetActionsService::PetActionsService(StandIn& server, std::function<bool(const std::string&)> authorised)
    : m_server(&server), m_authorised(std::move(authorised)) {}

// Later calls for the same pet replace the rows and leave its routes alone.
void PetActionsService::set_rows(const std::string& pet_id, Json rows) {
    bool routed = false;
    {
        std::lock_guard lock(m_mutex);
        // Must come before the assignment, because operator[] inserts the key. Of two simultaneous
        // first calls just one sees it absent and adds the routes, after the lock is released.
        routed = m_rows.contains(pet_id);
        m_rows[pet_id] = std::move(rows);
    }
    if (routed) return;
    // The server sees the path decoded, so the pet's route is its id as it stands.
    std::string path = kPetActionsPath + pet_id;
    m_server->route("GET", path, [this, pet_id](const RecordedRequest& r) { return board(pet_id, r); });
    m_server->route("POST", path, [this, pet_id](const RecordedRequest& r) { return operate(pet_id, r); });
}

// Returns a copy, so the caller can use it without the lock; an unknown pet gives an empty array.
Json PetActionsService::rows(const std::string& pet_id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_rows.find(pet_id);
    return it == m_rows.end() ? Json::array() : it->second;
}

bool PetActionsService::authorised(const RecordedRequest& request) const {
    std::string auth = request.header("authorization");
    // "Bearer " is seven characters long, and the rest is the token passed to the callback.
    return auth.starts_with("Bearer ") && m_authorised(auth.substr(7));
}

Reply PetActionsService::board(const std::string& pet_id, const RecordedRequest& request) const {
    if (!authorised(request)) return unauthorised();
    Json body = {{"data", {{"rows", rows(pet_id)}}}};
    return Reply::json(200, body.dump());
}

Reply PetActionsService::operate(const std::string& pet_id, const RecordedRequest& request) {
    if (!authorised(request)) return unauthorised();
    auto body = parse_json_strict(request.body);
    // operator[] adds null for a missing key, which is not a string, so absent and mistyped fields
    // both end in the 400.
    if (!body || !body->is_object() || !(*body)["clipKey"].is_string() || !(*body)["op"].is_string())
        return Reply::json(400, R"({"message":"expected {\"clipKey\", \"op\"}"})");
    std::string key = (*body)["clipKey"].get<std::string>();
    std::string op = (*body)["op"].get<std::string>();
    if (op != "delete" && op != "regenerate" && op != "mock")
        return Reply::json(400, R"({"message":"unknown operation"})");
    // Held from reading the rows to storing the new list, so a set_rows in between cannot be
    // overwritten.
    std::lock_guard lock(m_mutex);
    Json& rows = m_rows[pet_id];
    // With rows a and b, "delete" on a keeps just b, while "regenerate" on a keeps both and marks
    // a queued. A key that matches no row changes nothing and is still answered with ok.
    Json kept = Json::array();
    for (auto& row : rows) {
        bool match = row.is_object() && row.value("clipKey", std::string()) == key;
        if (match && op == "delete") continue;
        if (match) row["status"] = "queued";
        kept.push_back(row);
    }
    rows = std::move(kept);
    return Reply::json(200, R"({"data":{"ok":true}})");
}

Json pet_action_row(const std::string& clip_key, const std::string& status, bool can_delete) {
    return Json{{"clipKey", clip_key}, {"status", status},       {"canRegenerate", true}, {"canDelete", can_delete},
                {"mp4Url", nullptr},   {"mp4FileName", nullptr}, {"webmUrl", nullptr},    {"webmFileName", nullptr},
                {"rawUrl", nullptr},   {"rawFileName", nullptr}};
}

}  // namespace tovalin::standin
