/*
 * Changes and announces the active pet under two locks: one spans a whole selection change, the
 * other covers only short reads and writes of the revision and the frame-ready mark. A change
 * moves the revision, hides the pet windows, stores the new id and ends in apply_pet_selection,
 * which reads the stored id back and emits it. Adoption of the already active pet enters at that
 * last step, on the main thread. The change lock is not recursive, so code that holds it calls
 * apply_pet_selection and not the locked form.
 */
#include "pet_runtime/selection.hpp"

#include "app/app.hpp"
#include "core/panic.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/adoption.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_library/table_sync.hpp"
#include "pet_runtime/ports.hpp"
#include "pet_runtime/visibility.hpp"
#include "preferences/preferences.hpp"
#include "tray/tray.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/window_cell.hpp"

namespace tovalin {

namespace {

// The mark is set only for the revision beside it and reset whenever that revision moves, so it
// cannot outlive its selection.
struct SelectionDisplayState {
    std::uint64_t revision = 0;
    std::optional<FrameReadyMark> frame_ready;
};

// An exception that unwinds through a holder poisons its lock for good. An error returned through
// TRY does not, so an ordinary failed change leaves the next one possible.
struct SelectionCell {
    PoisonMutex display_mutex;
    SelectionDisplayState display;
    PoisonMutex change_lock;
};

SelectionCell& cell(App& app) {
    return window_cell<SelectionCell>(app);
}

// The display lock guards a few field reads and writes; a holder that failed inside is a
// broken invariant.
template <class F>
auto with_display(App& app, F&& fn) {
    // The result is returned by value, so callers get copies that stay valid after the unlock.
    // `fn` must not come back here: the mutex would wait for itself.
    auto& c = cell(app);
    auto guard = c.display_mutex.lock(kSelectionDisplayLockText);
    if (!guard) fatal(std::string(kSelectionDisplayLockText));
    return fn(c.display);
}

// A pet still installing counts as local, so select_pet accepts it before the install has ended.
bool is_local_status(std::string_view status) {
    return status == "adopted" || status == "installed" || status == "installing";
}

// The id has a row with one of the local statuses.
Result<bool> read_pet_status(App& app, std::string_view pet_id) {
    auto id = TRY(normalize_pet_id(pet_id));
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<bool> {
        auto q = TRY(conn.prepare("SELECT status FROM pet WHERE id = ?1"));
        q.bind(1, id);
        auto row = TRY(q.step());
        if (!row) return false;
        // A row with a NULL status gives false, just as a missing row does; a failed query is an
        // error instead.
        auto status = TRY(q.opt_text(0));
        return status.has_value() && is_local_status(*status);
    });
}

void emit_prefs_updated(App& app) {
    app.emit("prefs-updated", Json(nullptr));
}

}  // namespace

Json pet_package_json(const PetPackage& package) {
    Json j = Json::object();
    j["petId"] = package.pet_id;
    j["selectionRevision"] = package.selection_revision;
    return j;
}

Json pet_selection_changed_json(const PetSelectionChanged& changed) {
    Json j = Json::object();
    j["petId"] = changed.pet_id;
    j["selectionRevision"] = changed.selection_revision;
    j["package"] = changed.package ? pet_package_json(*changed.package) : Json(nullptr);
    return j;
}

PoisonMutex& selection_change_lock(App& app) {
    return cell(app).change_lock;
}

std::uint64_t current_selection_revision(App& app) {
    return with_display(app, [](SelectionDisplayState& s) { return s.revision; });
}

void advance_selection_revision(App& app) {
    with_display(app, [](SelectionDisplayState& s) {
        ++s.revision;
        s.frame_ready.reset();
        return 0;
    });
}

std::optional<FrameReadyMark> frame_ready_mark(App& app) {
    return with_display(app, [](SelectionDisplayState& s) { return s.frame_ready; });
}

void clear_frame_ready_mark(App& app) {
    with_display(app, [](SelectionDisplayState& s) {
        s.frame_ready.reset();
        return 0;
    });
}

// The comparison and the write share one hold of the display lock, so the revision cannot advance
// between them. A frame drawn for revision 5 after the selection moved to 6 gives false and leaves
// the mark as it was.
bool set_frame_ready_mark_if_current(App& app, const std::string& pet_id, std::uint64_t revision) {
    return with_display(app, [&](SelectionDisplayState& s) {
        if (s.revision != revision) return false;
        s.frame_ready = FrameReadyMark{pet_id, revision};
        return true;
    });
}

// The package carries the normalized id, while the selection event's own petId stays as stored. A
// pet that require_adopted_pet refuses gives an error, which apply_pet_selection turns into a null
// package.
Result<PetPackage> current_pet_package(App& app) {
    auto prefs = TRY(load_preferences_snapshot(app));
    auto id = TRY(normalize_pet_id(prefs.active_pet_id));
    TRY(require_adopted_pet(app, id));
    return PetPackage{id, current_selection_revision(app)};
}

// Preferences that cannot be loaded count as no match, so a caller acting on a match does nothing
// in that case.
bool check_selection_revision(App& app, std::string_view pet_id, std::uint64_t revision) {
    auto prefs = load_preferences_snapshot(app);
    if (!prefs || prefs->active_pet_id != pet_id) return false;
    return revision == current_selection_revision(app);
}

Result<PetSelectionChanged> apply_pet_selection(App& app) {
    auto prefs = TRY(load_preferences_snapshot(app));
    std::uint64_t revision = current_selection_revision(app);
    auto package = current_pet_package(app);
    // An active pet without a package cannot stay on screen: its mark goes first, so no reveal can
    // pass on it, then the windows. If hiding fails, the event below is not sent.
    if (!package) {
        clear_frame_ready_mark(app);
        TRY(hide_pet_windows(app));
    }
    PetSelectionChanged changed{prefs.active_pet_id, revision,
                                package ? std::optional<PetPackage>(*package) : std::nullopt};
    app.emit("pet-selection-changed", pet_selection_changed_json(changed));
    return changed;
}

Result<PetSelectionChanged> apply_pet_selection_locked(App& app) {
    auto guard = TRY(selection_change_lock(app).lock(kPoisonedLockText));
    return apply_pet_selection(app);
}

Result<PetSelectionChanged> select_pet(App& app, std::string_view pet_id) {
    auto guard = TRY(selection_change_lock(app).lock(kPoisonedLockText));
    auto id = TRY(normalize_pet_id(pet_id));

    bool listed = app.port<ListedPets>().is_listed(id);
    auto local = TRY(read_pet_status(app, id));
    // A listed pet needs no local row, but a database error above still fails the call for it.
    if (!listed && !local) return fail("Unknown pet: {}", id);

    auto prefs = TRY(load_preferences_snapshot(app));
    bool changed = prefs.active_pet_id != id;
    if (changed) {
        // The revision moves before anything is hidden or stored, so a reveal or hide request
        // carrying the old number is stale from this point. Choosing the pet that is already
        // active skips this block: the revision and the stored visibility stay, and the selection
        // is only announced again.
        advance_selection_revision(app);
        // From here on a failure must not leave the pet hidden for a revision nobody
        // announced: the stored selection is announced again before the error is replied.
        auto announce_and_fail = [&app](std::string error) -> Result<PetSelectionChanged> {
            (void)apply_pet_selection(app);
            // The caller gets the error of the step that failed, whatever came of the
            // announcement. That event already carries the advanced revision, paired with the id
            // the preferences hold.
            return fail(std::move(error));
        };
        if (auto hidden = hide_pet_windows(app); !hidden) return announce_and_fail(hidden.error());
        Json patch = Json::object();
        patch["activePetId"] = id;
        // Choosing another pet also brings back a pet the user had hidden; both values go in one
        // patch.
        patch["petVisible"] = true;
        if (auto patched = apply_preferences_patch(app, patch); !patched) return announce_and_fail(patched.error());
        emit_prefs_updated(app);
    }
    auto applied = TRY(apply_pet_selection(app));
    if (changed) {
        emit_pet_user_visibility_changed(app, true);
        (void)refresh_tray(app);
    }
    return applied;
}

Result<PetPackage> load_default_package(App& app) {
    auto guard = TRY(selection_change_lock(app).lock(kPoisonedLockText));
    return current_pet_package(app);
}

// Succeeds without sending anything when there is no package, so the page cannot tell that case
// from the reply.
Status runtime_ready(App& app) {
    auto package = current_pet_package(app);
    if (package) app.emit("pet-package", pet_package_json(*package));
    return {};
}

void subscribe_pet_selection(App& app) {
    app.events().subscribe<PetAdopted>([&app](const PetAdopted& adopted) {
        auto prefs = load_preferences_snapshot(app);
        // Both ids are trimmed because the stored one may carry surrounding whitespace. The hop to
        // the main thread is needed because the change lock is taken only there.
        if (!prefs || trim_unicode_whitespace(prefs->active_pet_id) != trim_unicode_whitespace(adopted.pet_id)) return;
        (void)app.run_on_main([&app] { return apply_pet_selection_locked(app); });
    });
}

}  // namespace tovalin
