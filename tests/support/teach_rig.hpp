#pragma once
// The account rig with what teaching an action needs: a migrated database with one adopted pet,
// the action runtime on the production ports (the account session, the pet table), the action
// and pet library commands, a switchable update gate, and the stand-in's action service.
#include <memory>
#include <optional>
#include <string>

#include "action_lifecycle/records.hpp"
#include "standin/action_service.hpp"
#include "support/account_rig.hpp"
#include "support/fakes.hpp"

namespace tovalin::testing {

class TeachRig : public AccountRig {
public:
    // Signed in as "user-a" with the given role ("admin" reads the teach queue); the poller waits
    // `poll_interval` after a pass that found pending tasks once start_poller() started it.
    explicit TeachRig(std::optional<std::string> role = std::string("admin"),
                      std::chrono::milliseconds poll_interval = std::chrono::seconds(4));
    // The stand-in stops before the action service its routes call goes.
    ~TeachRig();
    void start_poller();
    // Puts the action on `task` as a created task leaves it (queued, its job holding a generation
    // slot).
    Status wait_on_task(const std::string& pet_id, const std::string& key, const std::string& task);
    // Processing jobs a dispatch pass starts stay active and unstarted, so an attempt rests in
    // process_queued (for tests of what comes before the local processing).
    void hold_processing_jobs();

    Reply teach(const std::string& key, Json extra = Json::object());
    // The runtime's record (loaded from the rows when the map has none).
    ActionRuntime record(const std::string& key);
    // Runs main-thread work until the record is in `phase`.
    bool wait_for_phase(const std::string& key, ActionPhase phase);
    // "task_id|raw_url|playable_path" as the sqlite3 tool reads it; "" without a row.
    std::string row(const std::string& key);
    Status sql(const std::string& statement);
    std::filesystem::path pet_directory();
    // The pets' "action-state-changed" phases of one action, in order, repeats folded.
    std::vector<std::string> heard_phases(const std::string& key);

    std::string pet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
    standin::ActionService actions{server, *accounts};
    FixedUpdateGate* gate = nullptr;
};

// A poll reply of exactly `bytes` bytes (at least a few kilobytes): `running_task` (when not
// empty) as running, then tasks no one asked for, failed with kilobyte messages, under ids no
// task of the stand-in has.
std::string poll_reply_of_unknown_tasks(std::size_t bytes, const std::string& running_task = "");

}  // namespace tovalin::testing
