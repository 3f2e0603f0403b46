/*
 * Turns an entry of the merged pet list into local database rows, in stages that each depend on
 * the one before. run_adoption copies the list entry, reads what is already stored, checks the
 * pack's entitlement for a new public pet, and then writes the rows in one transaction. A pet
 * adopted earlier takes the same path but is only refreshed and renamed, keeping its stored batch.
 * The avatar and the PetAdopted event come after the commit. Database connections are borrowed for
 * short closures and never held across a co_await.
 */
#include "pet_library/adoption.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/avatar_download.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_library/runtime_config.hpp"
#include "pet_library/table_sync.hpp"
#include "preferences/preferences.hpp"

namespace tovalin {

namespace {

constexpr std::string_view kAdoptPrefix = "[tovalin-adopt] ";

// Missing, empty and whitespace-only text all count as absent.
bool blank(const std::optional<std::string>& text) {
    return !text || trim_unicode_whitespace(*text).empty();
}

// "sit_idle" wins wherever it stands: a list of "tease", "sit_idle" gives "sit_idle". Otherwise
// the first key that is_pet_list_action_key accepts is taken, so list order matters, and none is a
// valid result.
std::optional<std::string> default_action_of(const std::vector<DesktopPetListAction>& actions) {
    if (std::any_of(actions.begin(), actions.end(), [](const auto& a) { return a.action_key == "sit_idle"; }))
        return "sit_idle";
    for (const auto& a : actions)
        if (is_pet_list_action_key(a.action_key)) return a.action_key;
    return std::nullopt;
}

// ["sit_idle", "tease"]
std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}{:?}", i ? ", " : "", items[i]);
    return out + "]";
}

// What the database held before the entitlement check; run_adoption's later transaction branches
// on it.
struct LocalState {
    bool already = false;
    std::optional<AdoptionBasicsBatch> batch;
};

enum class PackCheck { pass, premium };

// The premium pack needs a signed-in account that holds the entitlement, fetched afresh.
asio::awaitable<Status> check_premium(App& app) {
    auto* session = &library_session(app);
    // Remembered before the suspension below, to detect an account switch while the entitlement is
    // being fetched.
    const std::uint64_t generation = session->generation();
    if (!session->signed_in_fence()) co_return fail("premium_adopt:not_signed_in");
    auto load = app.port<PremiumEntitlements>().load(true);
    Result<PremiumEntitlement> entitlement = co_await std::move(load);
    // Only a changed account gets its own code; other load failures are reported as a failed
    // verification, without their text.
    if (!entitlement) {
        co_return fail(entitlement.error() == kAccountChangedText ? "premium_adopt:account_changed"
                                                                  : "premium_adopt:verify_failed");
    }
    // A load that succeeded may still describe the previous account, so its answer counts only if
    // the generation has not moved.
    if (session->generation() != generation) co_return fail("premium_adopt:account_changed");
    // Tested before the flag: when the service answered with an error, `premium` is no evidence
    // that the entitlement is lacking.
    if (entitlement->error) co_return fail("premium_adopt:verify_failed");
    if (!entitlement->premium) co_return fail("premium_adopt:no_entitlement");
    co_return Status{};
}

}  // namespace

Json adoption_result_json(const AdoptionResult& result) {
    Json j = Json::object();
    j["petId"] = result.pet_id;
    // The key is present even without a batch, as null, so the reply keeps one shape.
    j["basicsBatch"] = result.basics_batch ? adoption_basics_batch_json(*result.basics_batch) : Json(nullptr);
    return j;
}

bool pet_needs_adoption(App& app, std::string_view pet_id) {
    auto id = trim_unicode_whitespace(pet_id);
    if (id.empty()) return false;
    // A failing lookup counts as no row: the list decides.
    auto exists =
        database_state(app).with_connection([&](sqlite::Connection& conn) { return pet_exists_locally(conn, id); });
    if (exists && *exists) return false;
    // Having no row is not enough: an id that the merged list does not know either gives false, as
    // there is nothing to adopt it from.
    auto index = index_pet_list_by_id(merged_pet_list(app));
    return find_pet_list_entry(index, id) != nullptr;
}

Status insert_adopted_pet(sqlite::Connection& conn, std::string_view pet_id, const PetListEntry& entry) {
    const std::int64_t now = now_ms();
    PetDesktopConfig config;
    config.poses = entry.poses;
    // install_account_pet_row compares the source with "account". While this value stays stored, a
    // pet that counts as installed is kept as it is there.
    config.source = "pet-list";
    config.package_version = list_actions_package_version(entry.actions);
    auto config_text = TRY(merge_pet_desktop_config(std::nullopt, config));
    // A blank URL is stored as no URL at all, so later readers need not tell the two apart.
    std::optional<std::string> avatar_url = blank(entry.avatar_url) ? std::nullopt : entry.avatar_url;

    auto insert =
        TRY(conn.prepare("INSERT INTO pet(\n"
                         "  id, name, species, breed, sex, avatar_url,\n"
                         "  status, is_public, pet_config, default_action_id,\n"
                         "  created_at, updated_at\n"
                         ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, ?10)"));
    insert.bind(1, pet_id)
        .bind(2, list_entry_display_name(entry))
        .bind(3, entry.species)
        .bind(4, entry.breed)
        .bind(5, entry.sex)
        .bind(6, avatar_url)
        .bind(7, "adopted")
        .bind(8, config_text)
        .bind(9, default_action_of(entry.actions))
        .bind(10, now);
    // The pet row goes in before the runtime row and the actions that belong to it. A failure at
    // any of the three steps returns at once, and the caller's transaction has to undo the earlier
    // ones.
    TRY(insert.run());
    TRY(write_pet_runtime_row(conn, pet_id));
    return sync_list_actions_into_pet_action(conn, pet_id, entry.actions);
}

Status rename_pet_row(sqlite::Connection& conn, std::string_view pet_id, const std::optional<std::string>& name) {
    if (!name) return {};
    // An id without a row changes nothing and is still a success, because an UPDATE that matches
    // no row is not an error in SQLite.
    auto stmt = TRY(conn.prepare("UPDATE pet SET name = ?2, updated_at = ?3 WHERE id = ?1"));
    stmt.bind(1, pet_id).bind(2, *name).bind(3, now_ms());
    return stmt.run();
}

Result<std::optional<AdoptionBasicsBatch>> ensure_adoption_basics_batch(
    sqlite::Connection& conn, std::string_view pet_id, const std::vector<DesktopPetListAction>& actions) {
    auto stored = load_adoption_basics_batch(conn, pet_id);
    // Returns both a failed load and an existing batch. Only a successful load that found nothing
    // goes on, so a second call does not replace a batch already under way.
    if (!stored || *stored) return stored;

    std::vector<std::string> taken;
    // A key is taken when it has no playable file yet but does have a source. With three keys, one
    // playable, one with a video URL in the list and one with no source anywhere, the batch holds
    // just the second.
    for (std::string_view key : kBasicClipKeys) {
        auto playable = TRY(select_action_playable_path(conn, pet_id, key));
        if (playable) continue;
        bool listed = std::any_of(actions.begin(), actions.end(), [&](const DesktopPetListAction& a) {
            return trim_unicode_whitespace(a.action_key) == key &&
                   (!trim_unicode_whitespace(a.raw_video_url).empty() || !blank(a.playable_zip_url));
        });
        // The list is asked first; the URL stored in the database is the fallback for a key the
        // list gives no source for.
        if (!listed) {
            auto raw = TRY(select_action_raw_url(conn, pet_id, key));
            if (!raw) continue;
        }
        taken.emplace_back(key);
    }
    // An empty batch is never saved, since it would have no item whose result could complete it.
    if (taken.empty()) return std::optional<AdoptionBasicsBatch>{};

    AdoptionBasicsBatch batch;
    batch.batch_id = new_uuid_v4();
    batch.pet_id = std::string(pet_id);
    batch.clip_keys = taken;
    // Every taken key gets a pending result, so clip_keys and item_results start out covering the
    // same keys.
    for (const auto& key : taken) batch.item_results[key] = AdoptionBasicsItemResult::pending;
    batch.status = AdoptionBasicsBatchStatus::active;
    batch.created_at_ms = now_ms();
    TRY(save_adoption_basics_batch_row(conn, batch));
    return std::optional<AdoptionBasicsBatch>(std::move(batch));
}

asio::awaitable<Result<AdoptionResult>> run_adoption(App& app, std::string pet_id, std::optional<std::string> name) {
    CO_TRY(require_current_version(app));
    auto checked = CO_TRY(basics_batch_pet_id(pet_id));
    const std::string id = std::move(checked);

    // The caches are read before any database lock is taken.
    std::optional<PetListEntry> entry;
    {
        // The entry is copied because the index it is found in ends with this block, while the
        // entry is needed across the awaits below.
        auto index = index_pet_list_by_id(merged_pet_list(app));
        if (const auto* found = find_pet_list_entry(index, id)) entry = *found;
    }
    if (!entry) co_return fail(std::string(kPetNotInLibraryText));

    auto& db = database_state(app);
    auto local = CO_TRY(db.with_connection([&](sqlite::Connection& conn) -> Result<LocalState> {
        auto exists = TRY(pet_exists_locally(conn, id));
        auto batch = TRY(load_adoption_basics_batch(conn, id));
        return LocalState{exists, std::move(batch)};
    }));

    // Pets adopted before and private pets skip the pack check, so refreshing an existing pet
    // needs no entitlement. For the rest, any pack other than "premium" or "free" is refused
    // rather than treated as free.
    if (!local.already && !entry->is_private) {
        const auto& pack = entry->public_pack;
        if (pack == "premium") {
            auto premium = check_premium(app);
            Status passed = co_await std::move(premium);
            if (!passed) co_return std::unexpected(passed.error());
        } else if (pack != "free") {
            co_return fail("premium_adopt:unknown_pack");
        }
    }

    // A blank name becomes none, which makes rename_pet_row do nothing and leaves the name from
    // the list.
    std::optional<std::string> new_name;
    if (!blank(name)) new_name = std::string(trim_unicode_whitespace(*name));

    auto batch = CO_TRY(db.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<AdoptionBasicsBatch>> {
        return sqlite::transaction(conn, [&]() -> Result<std::optional<AdoptionBasicsBatch>> {
            // No new batch is made for a pet that already had its row, even when it has none
            // stored: the one read earlier is returned as it was.
            if (local.already) {
                TRY(update_pet_from_list_entry(conn, id, *entry));
                TRY(rename_pet_row(conn, id, new_name));
                return local.batch;
            }
            // The insert comes first: the rename updates that row by id, and the batch looks up
            // actions the insert has just synced. An error in any step leaves through the
            // transaction, so no half-adopted pet remains.
            TRY(insert_adopted_pet(conn, id, *entry));
            TRY(rename_pet_row(conn, id, new_name));
            return ensure_adoption_basics_batch(conn, id, entry->actions);
        });
    }));

    // The avatar is a convenience: its failure leaves the adoption standing.
    if (!blank(entry->avatar_url)) {
        // Runs after the commit, because a download may take long and must not keep the
        // transaction open. If it fails, the row keeps the remote URL.
        auto avatar = ensure_pet_avatar(app, id, std::string(trim_unicode_whitespace(*entry->avatar_url)));
        (void)co_await std::move(avatar);
    }

    if (debug_logging_enabled()) {
        std::vector<std::string> with_video;
        for (const auto& a : entry->actions)
            if (!trim_unicode_whitespace(a.raw_video_url).empty())
                with_video.emplace_back(trim_unicode_whitespace(a.action_key));
        std::string batch_text = batch ? "Some(" + debug_list(batch->clip_keys) + ")" : "None";
        debug_log(kAdoptPrefix, fmt::format("pet={} already={} batch={} list_actions_with_video={}", id, local.already,
                                            batch_text, debug_list(with_video)));
    }

    // Published after the commit and the avatar attempt, so a subscriber that reads the pet finds
    // its rows in place.
    app.events().publish(PetAdopted{id});
    // The batch is moved only here, after the debug text above has read it.
    co_return AdoptionResult{id, std::move(batch)};
}

}  // namespace tovalin
