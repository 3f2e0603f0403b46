/*
 * Sets up an app with one seeded pet, a signed-in account and the action and pet library commands,
 * so a test can teach actions and follow them. Calls go in through teach(); the outcome is read
 * back from the action record, the database row and the events sent to the windows. The poller is
 * started separately, and wait_on_task() puts an action straight into waiting on a given task.
 */
#include "support/teach_rig.hpp"

#include <fmt/format.h>

#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/poller.hpp"
#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/runtime.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_storage.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/wiring.hpp"
#include "support/action_test_env.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin::testing {

TeachRig::TeachRig(std::optional<std::string> role, std::chrono::milliseconds poll_interval) {
    add_test_database(harness.app, harness.home.data_dir());
    auto ports = production_action_ports(harness.app);
    ports.poll_interval = poll_interval;
    setup_action_runtime(harness.app, std::move(ports));
    pet_library(harness.app).set_origins(app_service_origins(harness.app));
    register_commands(harness.app, declare_action_lifecycle_commands);
    register_commands(harness.app, declare_pet_library_commands);
    auto owned = std::make_unique<FixedUpdateGate>(false);
    // The raw pointer is taken before ownership moves to the app, and is good only while the app
    // keeps this gate.
    gate = owned.get();
    harness.app.provide<UpdateGate>(std::move(owned));
    auto seeded = sql("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('" + pet +
                      "', 'Mochi', 'adopted', 0, 0)");
    if (!seeded) ADD_FAILURE() << seeded.error();
    auto user = account_user("user-a");
    user.role = std::move(role);
    sign_in_as(user);
}

TeachRig::~TeachRig() {
    // Runs before the rig's own members are destroyed, so no request is served from a rig half
    // gone.
    server.stop();
}

void TeachRig::start_poller() {
    spawn_action_poller(harness.app);
}

// Registers an attempt as active and then replays the events up to its task being created, as if
// the action had been taught. The first refused event ends it, with the earlier ones already
// applied.
Status TeachRig::wait_on_task(const std::string& pet_id, const std::string& key, const std::string& task) {
    auto attempt = new_attempt_id();
    {
        auto& pools = work_pools(harness.app);
        std::lock_guard lock(pools.mutex);
        work_pool_insert_active(pools.generation, attempt, {pet_id, key, attempt, GenerationMode::Real, false});
    }
    for (LifecycleEvent e : {LifecycleEvent(ev::UserQueued{attempt, GenerationMode::Real}),
                             LifecycleEvent(ev::Start{attempt, GenerationMode::Real, ActionSource::Cloud}),
                             LifecycleEvent(ev::TaskCreated{attempt, task})})
        if (auto applied = apply_lifecycle_event(harness.app, pet_id, key, e); !applied) return fail(applied.error());
    return {};
}

namespace {
class HeldProcessingJobs final : public ProcessingJobs {
public:
    // The job is dropped, so an action that waits for its processing stays where it is.
    void start(App&, ActionJob) override {}
};
}  // namespace

void TeachRig::hold_processing_jobs() {
    harness.app.provide<ProcessingJobs>(std::make_unique<HeldProcessingJobs>());
}

Reply TeachRig::teach(const std::string& key, Json extra) {
    Json args = Json::object();
    args["petId"] = pet;
    args["actionKey"] = key;
    // Copied last, so an extra named petId or actionKey replaces the default.
    for (auto& [name, value] : extra.items()) args[name] = value;
    return harness.call("teach_action", std::move(args), "control-panel");
}

ActionRuntime TeachRig::record(const std::string& key) {
    auto got = get_action_runtime(harness.app, pet, key);
    if (!got) ADD_FAILURE() << got.error();
    return got ? *got : fresh_action_runtime(pet, key);
}

bool TeachRig::wait_for_phase(const std::string& key, ActionPhase phase) {
    // The pages hear a change after the record holds it; a clip that became ready is announced by
    // "local-clip-progress" rather than by a state event.
    return wait_for([&] {
        if (record(key).phase != phase) return false;
        if (phase == ActionPhase::Ready) return true;
        auto heard = heard_phases(key);
        // Only the latest phase heard counts, so an earlier pass through the same phase does not
        // end the wait.
        return !heard.empty() && heard.back() == phase_name(phase);
    });
}

std::string TeachRig::row(const std::string& key) {
    auto line = test::pet_action_row_via_sqlite3(harness.db().path(), pet, key);
    auto bar = line.rfind('|');
    // Drops the last column: a|b|c becomes a|b.
    return bar == std::string::npos ? line : line.substr(0, bar);
}

Status TeachRig::sql(const std::string& statement) {
    return harness.run_sql(statement);
}

std::filesystem::path TeachRig::pet_directory() {
    return pet_dir(harness.app, pet).value();
}

std::vector<std::string> TeachRig::heard_phases(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& e : harness.shell.events()) {
        if (e.name != "action-state-changed" || e.payload.value("actionKey", "") != key) continue;
        auto phase = e.payload.value("phase", "");
        // Repeats in a row collapse, so a, a, b, a is kept as a, b, a.
        if (out.empty() || out.back() != phase) out.push_back(phase);
    }
    return out;
}

// The reply comes out exactly as long as asked, so the figure must leave room for the head, the
// tail, the running task and one more task: the sizes are unsigned and would wrap.
std::string poll_reply_of_unknown_tasks(std::size_t bytes, const std::string& running_task) {
    const std::string head = R"({"data":{"tasks":[)", tail = R"(],"errors":[]}})";
    constexpr std::size_t kMessage = 1024;
    auto task = [&](std::size_t n, std::size_t message_size) {
        return fmt::format(R"({{"taskId":"ffffffff-0000-4000-8000-{:012}","status":"failed","kind":"action_gen",)"
                           R"("error":{{"message":"{}"}},"output":null}})",
                           n, std::string(message_size, 'm'));
    };
    // Numbers are padded to 12 digits, so each full task has this same length.
    const std::size_t one = task(0, kMessage).size() + 1;  // with its comma
    std::string out = head;
    out.reserve(bytes);
    if (!running_task.empty())
        out += fmt::format(R"({{"taskId":"{}","status":"running","kind":"action_gen","error":null,"output":null}},)",
                           running_task);
    std::size_t n = 0;
    while (out.size() + tail.size() + 2 * one < bytes) {
        out += task(n++, kMessage);
        out += ',';
    }
    // The last task's message takes up what is left.
    std::size_t rest = bytes - out.size() - tail.size() - (one - 1 - kMessage);
    // Were one 1200, a task without its message would take 175; with 2000 characters left before
    // the tail, the message gets 1825, and 175 + 1825 fills them.
    out += task(n, rest);
    out += tail;
    return out;
}

}  // namespace tovalin::testing
