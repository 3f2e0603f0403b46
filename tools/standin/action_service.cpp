/*
 * Answers task start and poll requests over HTTP from an in-memory task list, running no real
 * generation. A start resolves the bearer to a user, validates the body, prices the task, charges
 * the balance kept by the account service and appends an ActionTask carrying a script. Polls drive
 * progress: each one moves a task a step along its script, and a completed step registers the
 * asset's route on the media server before replying with its URL. The task list, the pending
 * script and the media settings share one mutex, which a start also holds while it reads and
 * writes the balance.
 */
#include "standin/action_service.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "media/frame.hpp"
#include "media/png.hpp"

namespace tovalin::standin {

namespace {

Reply message(int status, std::string_view text) {
    Json body = Json::object();
    body["message"] = text;
    return Reply::json(status, body.dump());
}

std::string utc_now_text() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

// The mode stays "real" when the body has no generationMode; the other three members must be
// present.
struct StartBody {
    std::string pet_id;
    std::string clip_key;
    std::string mode = "real";
    bool force_new = false;
};

// Exactly the members the app sends, each of its type.
std::optional<StartBody> read_start_body(const std::string& text) {
    auto body = parse_json_strict(text);
    if (!body || !body->is_object()) return std::nullopt;
    StartBody out;
    // These flags record presence apart from value, so a missing forceNew is told apart from one
    // sent as false.
    bool pet = false, key = false, force = false;
    for (const auto& [name, value] : body->items()) {
        if (name == "petId" && value.is_string()) {
            out.pet_id = value.get<std::string>();
            pet = true;
        } else if (name == "clipKey" && value.is_string()) {
            out.clip_key = value.get<std::string>();
            key = true;
        } else if (name == "forceNew" && value.is_boolean()) {
            out.force_new = value.get<bool>();
            force = true;
        } else if (name == "generationMode" && value.is_string() &&
                   (value.get<std::string>() == "real" || value.get<std::string>() == "mock")) {
            out.mode = value.get<std::string>();
        } else {
            // Unknown names and known names with a wrong type both land here, so {"petId": 5} is
            // refused just like an extra member.
            return std::nullopt;
        }
    }
    if (!pet || !key || !force || out.pet_id.empty() || out.clip_key.empty()) return std::nullopt;
    return out;
}

// The catalog action's credits, or none when the pet's catalog does not list the key.
std::optional<std::int64_t> catalog_credits(const AccountService& accounts, const StartBody& body) {
    // Two outcomes must stay distinct: no value means the key is not listed and the start answers
    // 404, while a listed action without integer credits yields 0 and starts free. The first entry
    // with a matching key decides.
    auto text = accounts.catalog_of(body.pet_id);
    if (!text) return std::nullopt;
    auto list = parse_json_strict(*text);
    if (!list || !list->is_array()) return std::nullopt;
    for (const auto& action : *list)
        if (action.is_object() && action.value("key", std::string()) == body.clip_key)
            return action.contains("credits") && action["credits"].is_number_integer()
                       ? action["credits"].get<std::int64_t>()
                       : 0;
    return std::nullopt;
}

}  // namespace

std::string sample_task_strip() {
    constexpr std::uint32_t kCell = 64;
    RgbaFrame sheet(3 * kCell, 3 * kCell);
    // The remainder repeats one cell over the 192 x 192 sheet. In each cell the subject covers
    // offsets 21 to 43 both ways, a 23-pixel square clear of the cell's edges; x = 100 gives cx =
    // 36, inside that range.
    for (std::uint32_t y = 0; y < sheet.height; ++y)
        for (std::uint32_t x = 0; x < sheet.width; ++x) {
            std::uint32_t cx = x % kCell, cy = y % kCell;
            bool subject = cx > 20 && cx < 44 && cy > 20 && cy < 44;
            std::uint8_t* p = sheet.at(x, y);
            p[0] = subject ? 230 : 20;
            p[1] = subject ? 140 : 40;
            p[2] = subject ? 60 : 230;
            p[3] = 255;
        }
    auto png = encode_png_rgba(sheet);
    // A failed encode gives an empty string, so callers that need an image must check for it.
    return png ? *png : std::string();
}

TaskScript default_task_script(bool mock) {
    if (mock) return {{"running", "completed"}};
    return {{"queued", "running", "completed"}};
}

// The handlers capture this, so the service must stay alive while the server can call them. Both
// poll routes share one handler, so a task can be polled through either, whichever route started
// it.
ActionService::ActionService(StandIn& server, AccountService& accounts) : m_accounts(&accounts) {
    server.route("POST", "/api/desktop/action-gen", [this](const RecordedRequest& r) { return start(r, false); });
    server.route("POST", "/api/desktop/catalog-actions/start",
                 [this](const RecordedRequest& r) { return start(r, true); });
    server.route("POST", "/api/desktop/task-poll", [this](const RecordedRequest& r) { return poll(r); });
    server.route("POST", "/api/desktop/catalog-actions/poll", [this](const RecordedRequest& r) { return poll(r); });
}

void ActionService::script_next_task(TaskScript script) {
    std::lock_guard lock(m_mutex);
    // Only one script can be pending: a second call before the next successful start replaces the
    // first.
    m_next_script = std::move(script);
}

void ActionService::script_task(const std::string& id, TaskScript script) {
    std::lock_guard lock(m_mutex);
    // The poll count is kept, so the new script is entered at the current position. A task already
    // polled twice and then given "running", "completed" answers "completed" next, since min(2, 1)
    // is 1.
    for (auto& task : m_tasks)
        if (task.id == id) task.script = std::move(script);
}

void ActionService::set_media(StandIn& media_server, std::string strip_png, std::string clip_mp4) {
    std::lock_guard lock(m_mutex);
    m_media = &media_server;
    m_strip_png = std::move(strip_png);
    m_clip_mp4 = std::move(clip_mp4);
}

// Builds one task's poll answer and advances its script. It changes the task and reads the media
// settings, so the caller must hold m_mutex.
Json ActionService::poll_record(ActionTask& task) {
    const auto& words = task.script.statuses;
    // With "queued", "running", "completed", polls 0, 1 and 2 pick those words in turn and poll 3
    // is held at index 2. The empty check comes first because size() - 1 would wrap around on an
    // empty list.
    std::string status = words.empty() ? "queued" : words[std::min(task.polls, words.size() - 1)];
    ++task.polls;
    Json out = Json::object();
    out["taskId"] = task.id;
    out["status"] = status;
    out["kind"] = task.catalog ? "catalog_action" : "action_gen";
    // The script's message is sent with whatever status the poll reaches, not just a failed one.
    out["error"] = task.script.message ? Json{{"message", *task.script.message}} : Json(nullptr);
    out["output"] = nullptr;
    if (status != "completed" || task.script.media == TaskScript::Media::none) return out;
    Json asset = Json::object();
    using Media = TaskScript::Media;
    // Without a media server there is no URL to give, so strip and video scripts also get the
    // blank one, with no type or metadata.
    if (task.script.media == Media::blank_url || !m_media) {
        asset["url"] = "  ";
    } else {
        bool strip = task.script.media == Media::strip;
        std::string path = "/media/tasks/" + task.id + (strip ? ".png" : ".mp4");
        asset["url"] = m_media->url(path);
        asset["mimeType"] = strip ? "image/png" : "video/mp4";
        Json metadata = Json::object();
        // The layout describes a 3 x 3 sheet of 9 frames, as sample_task_strip draws; strip bytes
        // of another shape would not match it.
        if (strip) metadata["frameLayout"] = {{"columns", 3}, {"rows", 3}, {"frameCount", 9}, {"fps", 8}};
        metadata["screenColor"] = strip ? "blue" : "green";
        asset["processingMetadata"] = std::move(metadata);
        Reply media{200, {}, strip ? m_strip_png : m_clip_mp4};
        media.content_type = strip ? "image/png" : "video/mp4";
        // The handler owns a copy of the reply, so it needs no lock when serving and a later
        // set_media does not alter it.
        m_media->route("GET", path, [media](const RecordedRequest&) { return media; });
    }
    out["output"] = {{"assets", Json::array({asset})}};
    return out;
}

Reply ActionService::poll(const RecordedRequest& request) {
    auto user = m_accounts->user_of(request);
    if (!user) return message(401, "Unauthorized");
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object() || body->size() != 1 || !body->contains("taskIds") ||
        !(*body)["taskIds"].is_array())
        return message(400, "Invalid request body");
    const Json& ids = (*body)["taskIds"];
    if (ids.size() > 16) return message(400, "At most 16 task ids");
    Json tasks = Json::array(), errors = Json::array();
    std::lock_guard lock(m_mutex);
    // An id listed twice in one request advances its task twice and is answered twice.
    for (const auto& id : ids) {
        if (!id.is_string()) return message(400, "Invalid task id");
        auto it = std::find_if(m_tasks.begin(), m_tasks.end(), [&](const ActionTask& t) {
            // Matching the account as well makes another user's task look the same as an id that
            // does not exist.
            return t.id == id.get<std::string>() && t.account == *user;
        });
        if (it == m_tasks.end())
            errors.push_back({{"taskId", id}, {"message", "Task not found"}});
        else
            tasks.push_back(poll_record(*it));
    }
    Json reply = Json::object();
    reply["data"] = {{"tasks", std::move(tasks)}, {"errors", std::move(errors)}};
    return Reply::json(200, reply.dump());
}

std::vector<ActionTask> ActionService::tasks() const {
    std::lock_guard lock(m_mutex);
    return m_tasks;
}

Reply ActionService::start(const RecordedRequest& request, bool catalog) {
    auto user = m_accounts->user_of(request);
    if (!user) return message(401, "Unauthorized");
    auto body = read_start_body(request.body);
    if (!body) return message(400, "Invalid request body");
    std::int64_t cost = kActionGenCredits;
    if (catalog) {
        // The lookup runs for mock starts too, so an unlisted key answers 404 even when nothing
        // would be charged.
        auto credits = catalog_credits(*m_accounts, *body);
        if (!credits) return message(404, "Unknown catalog action");
        cost = *credits;
    }
    if (body->mode == "mock") cost = 0;
    // The values follow ActionTask's member order, so reordering that struct means changing this
    // list; polls is left at 0.
    ActionTask task{new_uuid_v4(),   body->pet_id, body->clip_key, body->mode,
                    body->force_new, catalog,      *user,          default_task_script(body->mode == "mock")};
    std::size_t queued = 0;
    {
        // One lock over the balance check, the charge and the task list.
        std::lock_guard lock(m_mutex);
        auto data = m_accounts->account_data(*user);
        // A balance equal to the cost is enough. From the default 120, twelve real generations at
        // 10 bring it to 0 and the thirteenth answers 402.
        if (data.balance < cost) {
            Json figures = Json::object();
            figures["requiredCredits"] = cost;
            figures["balance"] = data.balance;
            return Reply::json(402, figures.dump());
        }
        data.balance -= cost;
        m_accounts->set_account_data(*user, data);
        // Taking the script clears it, so it serves one task. This comes after the balance check,
        // so a start refused with 402 leaves it pending.
        if (m_next_script) task.script = *std::exchange(m_next_script, std::nullopt);
        m_tasks.push_back(task);
        // Counts every task kept, finished ones included, as nothing here removes them. It is read
        // under the lock so that it matches this insertion.
        queued = m_tasks.size();
    }
    std::string now = utc_now_text();
    Json data = Json::object();
    if (catalog) {
        data["taskId"] = task.id;
        // The start reply says "queued" whatever the script holds and does not use up a script
        // word; the first poll gives the first word.
        data["status"] = "queued";
        data["kind"] = "catalog_action";
        data["error"] = nullptr;
        data["output"] = nullptr;
    } else {
        data["taskId"] = task.id;
        data["petId"] = task.pet_id;
        data["clipKey"] = task.clip_key;
        data["status"] = "queued";
        data["videoUrl"] = nullptr;
        data["rawVideoUrl"] = nullptr;
        data["clipVideoUrl"] = nullptr;
        data["mediaType"] = nullptr;
        data["expiresAt"] = nullptr;
        data["errorMessage"] = nullptr;
        data["createdAt"] = now;
        data["updatedAt"] = now;
        data["metrics"] = Json::object({{"queuedTasks", queued}});
    }
    Json reply = Json::object();
    reply["data"] = std::move(data);
    return Reply::json(200, reply.dump());
}

}  // namespace tovalin::standin
