#pragma once
// The stand-in's pet action boards on the web API server: GET /api/desktop/pet-actions/{petId}
// answers {"data":{"rows":[…]}} with the rows the test set for that pet, POST runs an operation
// {"clipKey","op"} on them ("delete" drops the row, "regenerate" and "mock" mark it "queued").
// Only a bearer token `authorised` accepts is served (401 otherwise); a pet never set has no
// route (404). Scripted replies (queue()) and the request log are the server's own, so a test
// scripts a failing operation with queue("POST", kPetActionsPath + pet, …).
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "standin/standin.hpp"

namespace tovalin::standin {

inline constexpr const char* kPetActionsPath = "/api/desktop/pet-actions/";
// Where the boards' video addresses lead on the media server (HTTPS in the tests).
inline constexpr const char* kPetActionMediaPath = "/media/pet-actions/";

// GET {kPetActionMediaPath}{name} answers `bytes` as an MP4 with its length. The other shapes
// of a reply (chunked, endless, an oversize length, a redirect, a 404, a cut body, a held
// reply) are the server's queue() on the same path.
void serve_pet_action_video(StandIn& server, const std::string& name, std::string bytes);

class PetActionsService {
public:
    // The service must outlive the server's use of its routes.
    PetActionsService(StandIn& server, std::function<bool(const std::string& token)> authorised);

    // The pet's rows (a JSON array of row objects); routes the pet's path on first use.
    void set_rows(const std::string& pet_id, Json rows);
    Json rows(const std::string& pet_id) const;

private:
    Reply board(const std::string& pet_id, const RecordedRequest& request) const;
    Reply operate(const std::string& pet_id, const RecordedRequest& request);
    bool authorised(const RecordedRequest& request) const;

    StandIn* m_server;
    std::function<bool(const std::string&)> m_authorised;
    mutable std::mutex m_mutex;
    std::map<std::string, Json> m_rows;
};

// A board row as the service lists it: the clip's status and whether it may be deleted, no media.
Json pet_action_row(const std::string& clip_key, const std::string& status, bool can_delete);

}  // namespace tovalin::standin
