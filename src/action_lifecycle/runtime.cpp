/*
 * Keeps the live record of each pet action in one map behind one lock, and applies lifecycle
 * events to it. A RuntimeGuard holds that lock while an event is turned into the next record,
 * saved where needed and put in the map; the notices it collects go out when it is released.
 * Database rows fill in records the map lacks. The clip install, database and outbox locks are
 * taken inside the runtime lock, and new code must keep that order to avoid deadlock.
 */
#include "action_lifecycle/runtime.hpp"

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/stage_timing.hpp"
#include "action_lifecycle/transition.hpp"
#include "app/app.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "local_clips/install_lock.hpp"
#include "local_clips/progress.hpp"
#include "local_clips/sources.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

// One notice waiting for delivery. The flag decides which fields count: the payload for a state
// change, the two ids for a ready clip.
struct RuntimeGuard::Pending {
    bool clip_ready = false;  // "local-clip-progress" ready, else "action-state-changed"
    Json payload;
    std::string pet_id;
    std::string action_key;
};

namespace {

// Has its own mutex because flush_action_outbox empties it without holding the runtime lock.
struct ActionOutbox {
    std::mutex mutex;
    std::deque<RuntimeGuard::Pending> items;
};

ActionOutbox& action_outbox(App& app) {
    if (auto* box = app.try_state<ActionOutbox>()) return *box;
    return app.manage(std::make_unique<ActionOutbox>());
}

// Attempts whose action was reset. reset_local_pet_action adds the ids, and
// apply_lifecycle_event_locked turns away a Start that carries one.
struct WithdrawnAttempts {
    std::set<std::string, std::less<>> ids;  // guarded by the clip install lock
};

WithdrawnAttempts& withdrawn_attempts(App& app) {
    if (auto* cell = app.try_state<WithdrawnAttempts>()) return *cell;
    return app.manage(std::make_unique<WithdrawnAttempts>());
}

void action_debug(std::string_view message) {
    DebugLog::action.write(message);
}

}  // namespace

RuntimeStates& runtime_states(App& app) {
    return app.state<RuntimeStates>();
}

// Notes how many exceptions are already in flight, so release can tell a throw during this guard's
// life from an older one. Built at 0 and released at 1 is fatal; a guard built at 1 during
// unwinding and released at 1 goes on.
RuntimeGuard::RuntimeGuard(App& app)
    : m_app(app), m_states(runtime_states(app)), m_lock(m_states.m_mutex), m_uncaught(std::uncaught_exceptions()) {}

// Does nothing more if release was already called, because the lock is then no longer owned.
RuntimeGuard::~RuntimeGuard() {
    release();
}

RuntimeMap& RuntimeGuard::map() {
    return m_states.m_map;
}

// The record is rendered now, so later changes to it do not alter this notice.
void RuntimeGuard::emit_state_changed(const ActionRuntime& record) {
    m_events.push_back(Pending{false, action_state_json(record), {}, {}});
}

void RuntimeGuard::emit_clip_ready(std::string_view pet_id, std::string_view action_key) {
    m_events.push_back(Pending{true, nullptr, std::string(pet_id), std::string(action_key)});
}

void RuntimeGuard::release() {
    if (!m_lock.owns_lock()) return;
    // A record half-changed by a throw cannot be trusted by anyone after us.
    if (std::uncaught_exceptions() > m_uncaught) fatal("a task failed while holding the action runtime lock");
    // Remembered here because the list is emptied before the delivery decision below.
    bool deliver = !m_events.empty();
    if (deliver) {
        // Still under the runtime lock, so the outbox keeps the order in which changes were made.
        auto& box = action_outbox(m_app);
        std::lock_guard lock(box.mutex);
        for (auto& item : m_events) box.items.push_back(std::move(item));
        m_events.clear();
    }
    // Unlocked before the calls below, so work they start does not wait for this guard and notices
    // are delivered without the runtime lock.
    m_lock.unlock();
    if (m_wake) wake_action_poller(m_app);
    if (m_kick) kick_action_dispatch(m_app);
    m_wake = m_kick = false;
    // The poller and the dispatch are handled above this return, since a guard may ask for them
    // without having any notice.
    if (!deliver) return;
    if (m_app.shell().on_main_thread()) {
        flush_action_outbox(m_app);
    } else {
        // The posted call can run after this guard is gone, so it captures the App through a local
        // reference and not this.
        App& app = m_app;
        m_app.shell().post([&app] { flush_action_outbox(app); });
    }
}

// Delivers waiting notices in the order they were queued. Several flushes may be posted close
// together; one that finds the outbox already emptied does nothing.
void flush_action_outbox(App& app) {
    std::deque<RuntimeGuard::Pending> items;
    {
        auto& box = action_outbox(app);
        std::lock_guard lock(box.mutex);
        // Swapping the queue out keeps the mutex from being held during delivery, so a notice
        // queued meanwhile is not blocked and waits for a later flush.
        items.swap(box.items);
    }
    for (auto& item : items) {
        if (item.clip_ready) {
            emit_local_clip_progress(app, item.pet_id, item.action_key, "ready", std::nullopt, std::nullopt, true);
        } else {
            app.emit("action-state-changed", item.payload);
        }
    }
}

// Rebuilds a record from what the row keeps. A pending task outranks a playable: with both, the
// record stays Idle at 0 percent with a fresh pipeline, and only a playable without a task gives
// Ready at 100.
ActionRuntime action_runtime_from_row(const PetActionRow& row) {
    ActionRuntime record = fresh_action_runtime(row.pet_id, row.action_key);
    record.raw_url = row.raw_url;
    // A path that fails the manifest check is dropped, so such a row does not come back as Ready.
    if (row.playable_path && is_valid_playable_manifest_path(*row.playable_path))
        record.playable_path = row.playable_path;
    // A blank task id counts as none; a usable one is kept as stored, untrimmed.
    if (row.task_id && !trim_unicode_whitespace(*row.task_id).empty()) record.task_id = row.task_id;
    if (record.task_id) {
        record.source = ActionSource::Cloud;
        record.pipeline = fresh_pipeline();
    } else if (record.playable_path) {
        record.phase = ActionPhase::Ready;
        record.percent = 100;
    }
    return record;
}

// Adds records the map lacks, for one pet or, without an id, for all pets. The callers here hold
// the runtime lock, which the map needs.
Status load_pet_action_rows(App& app, RuntimeMap& map, std::optional<std::string_view> pet_id) {
    auto rows =
        TRY(database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::vector<PetActionRow>> {
            // A null first parameter makes the condition true for each row, so one statement
            // serves both cases.
            auto stmt =
                TRY(conn.prepare("SELECT pet_id, action_key, raw_url, playable_path, task_id FROM pet_action "
                                 "WHERE (?1 IS NULL OR pet_id = ?1) ORDER BY pet_id, action_key"));
            if (pet_id) {
                stmt.bind(1, *pet_id);
            } else {
                stmt.bind(1, nullptr);
            }
            std::vector<PetActionRow> out;
            for (;;) {
                auto more = TRY(stmt.step());
                if (!more) break;
                auto pet = TRY(stmt.text(0));
                auto key = TRY(stmt.text(1));
                auto raw = TRY(stmt.opt_text(2));
                auto playable = TRY(stmt.opt_text(3));
                auto task = TRY(stmt.opt_text(4));
                out.push_back(
                    PetActionRow{std::move(pet), std::move(key), std::move(raw), std::move(playable), std::move(task)});
            }
            return out;
        }));
    // The manifest checks read files: done after the database lock is released.
    for (const auto& row : rows) {
        // A record already in the map is left alone: it may carry a phase, attempt or progress
        // that the row does not store.
        auto key = std::make_pair(row.pet_id, row.action_key);
        if (!map.contains(key)) map.emplace(std::move(key), action_runtime_from_row(row));
    }
    return {};
}

// Returns a copy, which does not follow later changes. A pair with neither record nor row gives a
// fresh one that is not added to the map.
Result<ActionRuntime> get_action_runtime(App& app, std::string_view pet_id, std::string_view action_key) {
    RuntimeGuard guard(app);
    auto key = std::make_pair(std::string(pet_id), std::string(action_key));
    if (!guard.map().contains(key)) {
        // One miss loads the pet's other rows too, so their next lookup finds them in the map.
        TRY(load_pet_action_rows(app, guard.map(), pet_id));
    }
    auto it = guard.map().find(key);
    return it == guard.map().end() ? fresh_action_runtime(pet_id, action_key) : it->second;
}

namespace {

// task_id always; raw_url and playable_path only when `sources` is set. One transaction.
Status persist_action_row(App& app, const ActionRuntime& record, bool sources, std::int64_t now) {
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Status {
        return sqlite::transaction(conn, [&]() -> Status {
            // The updates below would change nothing if the row did not exist, so it is created
            // first.
            TRY(ensure_pet_action_row(conn, record.pet_id, record.action_key));
            auto task = TRY(conn.prepare(
                "UPDATE pet_action SET task_id = ?3, updated_at_ms = ?4 WHERE pet_id = ?1 AND action_key = ?2"));
            task.bind(1, record.pet_id).bind(2, record.action_key).bind(3, record.task_id).bind(4, now);
            TRY(task.run());
            // Without sources, the raw URL and playable path in the row stay as they were.
            if (!sources) return {};
            auto paths = TRY(conn.prepare(
                "UPDATE pet_action SET raw_url = ?3, playable_path = ?4 WHERE pet_id = ?1 AND action_key = ?2"));
            paths.bind(1, record.pet_id)
                .bind(2, record.action_key)
                .bind(3, record.raw_url)
                .bind(4, record.playable_path);
            return paths.run();
        });
    });
}

bool is_one_of(ActionPhase phase, std::initializer_list<ActionPhase> phases) {
    for (auto p : phases)
        if (p == phase) return true;
    return false;
}

}  // namespace

// Works out the next record, saves it, replaces the map entry and only then queues notices and
// settles job slots. An event that does not apply or changes nothing is logged and returns the
// current record as a success, so callers cannot read acceptance from the result alone.
Result<ActionRuntime> apply_lifecycle_event_locked(RuntimeGuard& guard, std::string_view pet_id,
                                                   std::string_view action_key, LifecycleEvent event) {
    App& app = guard.app();
    const std::int64_t now = action_wall_ms(app);
    const std::string event_text = event_debug_text(event);
    auto& map = guard.map();
    auto key = std::make_pair(std::string(pet_id), std::string(action_key));
    if (!map.contains(key)) {
        TRY(load_pet_action_rows(app, map, pet_id));
    }
    auto found = map.find(key);
    // A copy, not a reference: the map entry is overwritten below, while the old phase and attempt
    // are still needed after that.
    const ActionRuntime current = found == map.end() ? fresh_action_runtime(pet_id, action_key) : found->second;

    const auto* ready = std::get_if<ev::Ready>(&event);
    const auto* cloud = std::get_if<ev::Cloud>(&event);
    // A Ready event without an attempt id does not count as a source change, so it does not by
    // itself rewrite the stored URL and path.
    const bool sources_event = std::holds_alternative<ev::UsePlayable>(event) || (ready && ready->attempt_id);
    const bool reset_event = std::holds_alternative<ev::Reset>(event);
    const bool cloud_failed = cloud && std::holds_alternative<ev::CloudFailed>(cloud->status);
    const bool start_event = std::holds_alternative<ev::Start>(event);

    auto ignored = [&]() {
        action_debug(fmt::format("{}/{} ignored {}", pet_id, action_key, event_text));
        return current;
    };

    // A generation job that a reset withdrew after the dispatch pass started it holds no slot
    // any more: its start would leave the record working with no job in any pool.
    if (const auto* start = std::get_if<ev::Start>(&event)) {
        std::lock_guard clip_lock(clip_install_lock(app));
        if (is_attempt_withdrawn(app, start->attempt_id)) return ignored();
    }

    auto transitioned = transition_action_runtime(current, event, now);
    if (!transitioned) return ignored();
    ActionRuntime next = std::move(*transitioned);
    project_action_pipeline(event, next);
    // A Start keeps the task id the record had, whatever the transition did with it.
    if (start_event) next.task_id = current.task_id;
    // Must follow the line above. A task id left in the row would make action_runtime_from_row
    // load the action as a pending cloud task, even with a playable present.
    if (reset_event || cloud_failed || next.phase == ActionPhase::Ready) next.task_id.reset();
    if (next == current) return ignored();

    if (reset_event || sources_event || next.task_id != current.task_id) {
        // Saved before the map is touched: if the write fails, the function returns with the old
        // record still in place and no notice queued. A TaskCreated that sets t1 writes the task
        // id but not the URL or path.
        TRY(persist_action_row(app, next, reset_event || sources_event, now));
    }

    map.insert_or_assign(key, next);
    const bool at_end = next.phase == ActionPhase::Ready || next.phase == ActionPhase::Failed;
    // Progress within a phase is not logged: going from 40 to 41 percent while Generating still
    // notifies pages but writes no line here.
    if (at_end || next.phase != current.phase)
        action_debug(fmt::format("{}/{} -> {} {}%", pet_id, action_key, phase_name(next.phase), next.percent));
    guard.emit_state_changed(next);
    // Uses the old record's attempt, since the transition may have cleared it in the new one.
    if (at_end && current.attempt_id) finish_stage_timing(app, *current.attempt_id, next.phase == ActionPhase::Failed);
    if (next.phase == ActionPhase::Ready) guard.emit_clip_ready(pet_id, action_key);
    if (next.phase == ActionPhase::Queued || next.phase == ActionPhase::Generating) guard.wake_poller();

    // Falls back to the old attempt, so a slot can still be released when the new record no longer
    // names one.
    const auto& attempt = next.attempt_id ? next.attempt_id : current.attempt_id;
    if (!attempt) return next;
    using P = ActionPhase;
    if (next.phase == P::ProcessQueued && is_one_of(current.phase, {P::Starting, P::Queued, P::Generating}) &&
        is_generation_job_active(app, *attempt)) {
        // An active generation job whose record moves on to ProcessQueued is handed to processing.
        // A new dispatch pass is asked for only when the hand-off returns true.
        if (next.attempt_id) {
            ActionJob job{next.pet_id, next.action_key, *next.attempt_id,
                          next.generation_mode.value_or(GenerationMode::Real), false};
            if (hand_off_to_processing(app, job)) guard.kick_dispatch();
        }
    } else if (is_one_of(current.phase, {P::Starting, P::Queued, P::Generating, P::UserQueued}) &&
               is_one_of(next.phase, {P::Idle, P::Ready, P::Failed}) && is_generation_job_active(app, *attempt)) {
        // The attempt ended before processing, for example from Generating to Failed, so its
        // generation slot is given back for a waiting job.
        if (release_generation_slot(app, *attempt)) guard.kick_dispatch();
    }
    return next;
}

// For callers that do not hold the lock. The guard ends on return, which is when the notices go
// out.
Result<ActionRuntime> apply_lifecycle_event(App& app, std::string_view pet_id, std::string_view action_key,
                                            LifecycleEvent event) {
    RuntimeGuard guard(app);
    return apply_lifecycle_event_locked(guard, pet_id, action_key, std::move(event));
}

Result<Json> list_action_states(App& app, std::string_view pet_id_arg) {
    std::string pet_id(trim_unicode_whitespace(pet_id_arg));
    std::vector<ActionRuntime> records;
    {
        RuntimeGuard guard(app);
        // Loads the pet's rows first, so actions not yet in the map are listed too. The walk below
        // starts at the empty action key, which sorts before any other, and stops at the next pet.
        TRY(load_pet_action_rows(app, guard.map(), pet_id));
        // Keys order by pet, then action key.
        for (auto it = guard.map().lower_bound({pet_id, std::string()});
             it != guard.map().end() && it->first.first == pet_id; ++it)
            records.push_back(it->second);
    }
    // The JSON is built from copies after the lock is released, which keeps the locked section
    // short.
    Json out = Json::array();
    for (const auto& record : records) out.push_back(action_state_json(record));
    return out;
}

// Takes no lock itself: the caller must hold the clip install lock, which guards the set.
bool is_attempt_withdrawn(App& app, std::string_view attempt_id) {
    const auto& ids = withdrawn_attempts(app).ids;
    return ids.find(attempt_id) != ids.end();
}

namespace {

// Removes the cached sources, the clip directory and the video beside it, such as wave and
// wave.mp4 for the key wave. A missing directory or video is no error. A failure stops at that
// step, and what was removed before it stays removed.
Status remove_clip_files(App& app, std::string_view pet_id, std::string_view clip_key) {
    TRY(canonical_pet_id(pet_id));
    auto dir = TRY(pet_dir(app, pet_id));
    TRY(remove_action_sources(dir, clip_key));
    namespace fs = std::filesystem;
    std::error_code ec;
    auto clip_dir = dir / fs::path(std::string(clip_key));
    // A link is removed itself; what it points at is left alone.
    if (fs::is_directory(clip_dir, ec)) {
        fs::remove_all(clip_dir, ec);
        if (ec) return fail("{}", ec.message());
    }
    auto video = dir / fs::path(std::string(clip_key) + ".mp4");
    if (fs::is_regular_file(video, ec)) {
        fs::remove(video, ec);
        if (ec) return fail("{}", ec.message());
    }
    return {};
}

}  // namespace

// Clears the record and its row, withdraws the action's attempts and then deletes its files, under
// one runtime lock throughout. A failed row write returns before the map, the jobs or the files
// are touched.
Status reset_local_pet_action(App& app, std::string_view pet_id, std::string_view clip_key) {
    if (!is_valid_clip_key(clip_key)) return fail(std::string(kInvalidActionClipText));
    RuntimeGuard guard(app);
    TRY(load_pet_action_rows(app, guard.map(), pet_id));
    auto key = std::make_pair(std::string(pet_id), std::string(clip_key));
    auto found = guard.map().find(key);
    const ActionRuntime current = found == guard.map().end() ? fresh_action_runtime(pet_id, clip_key) : found->second;
    const std::int64_t now = action_wall_ms(app);

    // Stays equal to the current record if the transition refuses the reset; jobs and files are
    // still removed in that case.
    ActionRuntime next = current;
    if (auto reset = transition_action_runtime(current, ev::Reset{}, now)) {
        next = std::move(*reset);
        project_action_pipeline(ev::Reset{}, next);
        next.task_id.reset();
        if (next != current) {
            TRY(persist_action_row(app, next, true, now));
        }
    }
    guard.map().insert_or_assign(key, next);

    // Gathers the attempts of the removed jobs and the one the record names, which may differ; the
    // set drops duplicates.
    std::set<std::string, std::less<>> withdrawn;
    for (auto& attempt : remove_action_jobs(app, pet_id, clip_key)) withdrawn.insert(std::move(attempt));
    if (current.attempt_id) withdrawn.insert(*current.attempt_id);
    // Removing jobs may have made room for others, so a dispatch pass is asked for once the guard
    // is released.
    guard.kick_dispatch();

    Status removed;
    {
        std::lock_guard clip_lock(clip_install_lock(app));
        // A processing run of a withdrawn attempt may still be working: its install must not
        // bring back the clip removed here.
        auto& ids = withdrawn_attempts(app).ids;
        // The ids go in before the files are deleted, within the same clip lock, so whoever takes
        // that lock next sees both the withdrawal and the removal.
        ids.insert(withdrawn.begin(), withdrawn.end());
        removed = remove_clip_files(app, pet_id, clip_key);
    }
    // Queued even when the deletion failed, because the record was reset either way; the caller
    // learns of the failure from the returned status.
    guard.emit_state_changed(next);
    return removed;
}

}  // namespace tovalin
