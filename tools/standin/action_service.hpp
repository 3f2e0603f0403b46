#pragma once
// The stand-in's action service: starting an action generation (POST /api/desktop/action-gen)
// and a catalog action (POST /api/desktop/catalog-actions/start) for a bearer the account
// service issued. A body must be exactly the app's (else 400); a catalog start needs a key of
// the pet's catalog (else 404); a real generation costs 10 credits, a catalog action its
// `credits`, mock none, and too few answer 402 with the figures. Each start keeps a task with a
// new version-4 UUID in status "queued". The two poll routes (POST /api/desktop/task-poll and
// /api/desktop/catalog-actions/poll, at most 16 ids) answer each task of the asking account with
// the next word of its script (the last repeating), others under "errors" as "Task not found";
// a completed task's first asset lives on the media server. Replies are scripted per route with
// StandIn::queue().
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"

namespace tovalin::standin {

inline constexpr std::int64_t kActionGenCredits = 10;

// What a task's polls answer: one status word per poll, the last repeating; the media of a
// "completed" one, and the message of a failed one.
struct TaskScript {
    enum class Media { strip, video, blank_url, none };
    std::vector<std::string> statuses;
    Media media = Media::strip;
    std::optional<std::string> message;
};
// A 3 x 3 strip of blue-screen cells with an orange subject in each, as PNG bytes.
std::string sample_task_strip();

// Real tasks: queued, running, completed; mock ones complete on their second poll.
TaskScript default_task_script(bool mock);

struct ActionTask {
    std::string id;
    std::string pet_id;
    std::string clip_key;
    std::string mode;  // "real" or "mock"
    bool force_new = false;
    bool catalog = false;
    std::string account;  // the user id of the bearer
    TaskScript script;
    std::size_t polls = 0;
};

class ActionService {
public:
    // Adds the routes to `server`; both services must outlive the server's use of them.
    ActionService(StandIn& server, AccountService& accounts);

    std::vector<ActionTask> tasks() const;
    // The script of the next task started, or of a given one.
    void script_next_task(TaskScript script);
    void script_task(const std::string& id, TaskScript script);
    // Where completed tasks' assets are served (`/media/tasks/<id>.png` or `.mp4`), and their bytes.
    void set_media(StandIn& media_server, std::string strip_png, std::string clip_mp4);

private:
    Reply start(const RecordedRequest& request, bool catalog);
    Reply poll(const RecordedRequest& request);
    Json poll_record(ActionTask& task);

    AccountService* m_accounts;
    mutable std::mutex m_mutex;
    std::vector<ActionTask> m_tasks;
    std::optional<TaskScript> m_next_script;
    StandIn* m_media = nullptr;
    std::string m_strip_png;
    std::string m_clip_mp4;
};

}  // namespace tovalin::standin
