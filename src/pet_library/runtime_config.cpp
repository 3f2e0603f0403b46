/*
 * Assembles what is known of a local pet from its `pet` row, its `pet_runtime` row and the files
 * in its directory, and writes those rows. Loading reads the pet row, lays the runtime row over
 * built-in defaults and then picks a thumbnail; the summary adds poses and the asset directory,
 * and both forms have a JSON writer. Row lookups use the id exactly as passed, so free text goes
 * through normalize_pet_id first, as in the renaming and profile functions. Those two also check
 * their input before they touch the row.
 */
#include "pet_library/runtime_config.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/pet_list.hpp"
#include "pet_library/pet_storage.hpp"
#include "web_api/api_error.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

// Replaces every stored value on conflict, so running it again resets the row to what is bound.
// The parameters are bound by number in write_pet_runtime_row; keep the two in step.
const char* kRuntimeUpsert =
    "INSERT INTO pet_runtime(\n"
    "                pet_id, default_position_x, default_position_y,\n"
    "                anchor_x, anchor_y, hitbox_x, hitbox_y, hitbox_width, hitbox_height,\n"
    "                sleep_symbol_area, updated_at_ms\n"
    "             ) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "             ON CONFLICT(pet_id) DO UPDATE SET\n"
    "                default_position_x=excluded.default_position_x,\n"
    "                default_position_y=excluded.default_position_y,\n"
    "                anchor_x=excluded.anchor_x,\n"
    "                anchor_y=excluded.anchor_y,\n"
    "                hitbox_x=excluded.hitbox_x,\n"
    "                hitbox_y=excluded.hitbox_y,\n"
    "                hitbox_width=excluded.hitbox_width,\n"
    "                hitbox_height=excluded.hitbox_height,\n"
    "                sleep_symbol_area=excluded.sleep_symbol_area,\n"
    "                updated_at_ms=excluded.updated_at_ms";

// On conflict the species, breed, sex, avatar URL and creation time of the existing row are kept.
// ?5 therefore counts for a new row only, and a new row starts with no species until
// upsert_pet_row sets it.
const char* kPetUpsert =
    "INSERT INTO pet(\n"
    "                id, name, species, breed, sex, avatar_url,\n"
    "                status, is_public, pet_config, default_action_id,\n"
    "                created_at, updated_at\n"
    "             ) VALUES (?1, ?2, NULL, NULL, NULL, NULL, ?3, 0, ?4, NULL, ?5, ?6)\n"
    "             ON CONFLICT(id) DO UPDATE SET\n"
    "                name=excluded.name, status=excluded.status, pet_config=excluded.pet_config,\n"
    "                updated_at=excluded.updated_at";

// The column order is relied on by the numbered reads in load_pet_runtime_config.
const char* kPetSelect =
    "SELECT name, species, breed, sex, avatar_url, pet_config, created_at FROM pet\n"
    "                 WHERE id = ?1 AND status IN (?2, ?3, ?4)";

// Columns 0 to 7 are read there as a run of eight numbers and column 8 as JSON text, so a new
// column cannot simply be put in between.
const char* kRuntimeSelect =
    "SELECT default_position_x, default_position_y,\n"
    "                    anchor_x, anchor_y, hitbox_x, hitbox_y, hitbox_width, hitbox_height,\n"
    "                    sleep_symbol_area\n"
    "             FROM pet_runtime WHERE pet_id = ?1";

// A missing file or a failed query both come out as false, so callers just try the next candidate.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows links
}

// The directory's components are a prefix of the path's.
bool lies_inside(const fs::path& dir, const fs::path& path) {
    // Compares whole components: pets/ab/x.png is not inside pets/a, though a plain string prefix
    // test would say so. The disk is not consulted, and a path counts as inside itself.
    auto d = dir.begin(), p = path.begin();
    for (; d != dir.end(); ++d, ++p) {
        if (p == path.end() || *d != *p) return false;
    }
    return true;
}

// The recorded avatar wins if its file still exists, then the fixed names, then any other
// "avatar." file. A file in the pet's directory is given by bare name, to be joined to the asset
// base, and a recorded avatar elsewhere by its whole path. An empty string means no thumbnail.
std::string pick_thumbnail(const std::optional<fs::path>& dir, const std::optional<std::string>& avatar_path) {
    if (avatar_path && !avatar_path->empty() && regular_file(*avatar_path)) {
        fs::path avatar(*avatar_path);
        if (!dir || !lies_inside(*dir, avatar)) return path_text(avatar);
        return avatar.has_filename() ? path_text(avatar.filename()) : path_text(avatar);
    }
    if (!dir) return "";
    // The order matters when several exist: with both avatar.png and avatar.webp present, the png
    // is taken.
    for (const char* name : {"avatar.png", "avatar.jpg", "avatar.webp"})
        if (regular_file(*dir / name)) return name;
    // Catches other extensions, such as avatar.gif. Directory order is unspecified, so among
    // several of these the choice is not fixed. A directory that cannot be opened ends the loop
    // before it starts.
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() >= 7 && name.starts_with("avatar.") && regular_file(it->path())) return name;
    }
    return "";
}

// No row and a NULL column give the same empty result; a caller that must tell them apart has to
// check for the row itself.
Result<std::optional<std::string>> read_pet_config_text(sqlite::Connection& conn, std::string_view pet_id) {
    auto q = TRY(conn.prepare("SELECT pet_config FROM pet WHERE id = ?1"));
    q.bind(1, pet_id);
    auto row = TRY(q.step());
    if (!row) return std::optional<std::string>();
    return q.opt_text(0);
}

Result<std::optional<std::string>> read_status(App& app, std::string_view pet_id) {
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
        auto q = TRY(conn.prepare("SELECT status FROM pet WHERE id = ?1"));
        q.bind(1, pet_id);
        auto row = TRY(q.step());
        if (!row) return std::optional<std::string>();
        return q.opt_text(0);
    });
}

// The same three statuses as in list_local_pet_ids and the bindings of kPetSelect; a new local
// status has to be added in all of them.
bool is_local_status(const std::optional<std::string>& status) {
    return status && (*status == "adopted" || *status == "installed" || *status == "installing");
}

}  // namespace

Json installed_pet_runtime_json(const InstalledPetRuntime& pet) {
    Json j = Json::object();
    j["petId"] = pet.pet_id;
    j["name"] = pet.name;
    j["species"] = opt_json(pet.species);
    j["breed"] = opt_json(pet.breed);
    j["sex"] = opt_json(pet.sex);
    j["thumbnail"] = pet.thumbnail;
    // The key is left out when there is no URL, unlike species, breed and sex, whose keys are
    // written in any case.
    if (pet.avatar_url) j["avatarUrl"] = *pet.avatar_url;
    j["createdAtMs"] = pet.created_at_ms;
    Json position = Json::object();
    position["x"] = pet.runtime.default_position.x;
    position["y"] = pet.runtime.default_position.y;
    j["defaultPosition"] = std::move(position);
    Json anchor = Json::object();
    anchor["x"] = pet.runtime.anchor.x;
    anchor["y"] = pet.runtime.anchor.y;
    Json hitbox = Json::object();
    hitbox["x"] = pet.runtime.hitbox.x;
    hitbox["y"] = pet.runtime.hitbox.y;
    hitbox["width"] = pet.runtime.hitbox.width;
    hitbox["height"] = pet.runtime.hitbox.height;
    Json sprite = Json::object();
    sprite["anchor"] = std::move(anchor);
    sprite["hitbox"] = std::move(hitbox);
    j["sprite"] = std::move(sprite);
    // An unset area is sent as null, so the key is present for the reader either way.
    j["sleepSymbolArea"] = pet.runtime.sleep_symbol_area.value_or(Json(nullptr));
    return j;
}

// Flattens the pet and leaves out its position, anchor, hitbox and sleep area, which
// installed_pet_runtime_json carries.
Json installed_pet_summary_json(const InstalledPetSummary& s) {
    Json poses = Json::array();
    for (const auto& pose : s.poses) poses.push_back(pet_list_pose_json(pose));
    Json j = Json::object();
    j["petId"] = s.pet.pet_id;
    j["poses"] = std::move(poses);
    j["name"] = s.pet.name;
    j["thumbnail"] = s.pet.thumbnail;
    if (s.pet.avatar_url) j["avatarUrl"] = *s.pet.avatar_url;
    j["createdAtMs"] = s.pet.created_at_ms;
    j["assetsBaseUrl"] = opt_json(s.assets_base_url);
    j["species"] = opt_json(s.pet.species);
    j["breed"] = opt_json(s.pet.breed);
    j["sex"] = opt_json(s.pet.sex);
    return j;
}

// Takes no values from the caller: it writes the defaults of PetRuntimeConfig, so an existing row
// for the pet loses its own values.
Status write_pet_runtime_row(sqlite::Connection& conn, std::string_view pet_id) {
    PetRuntimeConfig d;
    auto q = TRY(conn.prepare(kRuntimeUpsert));
    q.bind(1, pet_id)
        .bind(2, d.default_position.x)
        .bind(3, d.default_position.y)
        .bind(4, d.anchor.x)
        .bind(5, d.anchor.y)
        .bind(6, d.hitbox.x)
        .bind(7, d.hitbox.y)
        .bind(8, d.hitbox.width)
        .bind(9, d.hitbox.height);
    // Stored as JSON text, or NULL for no area; load_pet_runtime_config parses the text back.
    if (d.sleep_symbol_area)
        q.bind(10, d.sleep_symbol_area->dump());
    else
        q.bind(10, nullptr);
    q.bind(11, now_ms());
    return q.run();
}

Status upsert_pet_row(Database& db, const AccountPetRow& pet) {
    return db.with_connection([&](sqlite::Connection& conn) -> Status {
        // One transaction: a pet row without its species or runtime row is never left behind.
        return sqlite::transaction(conn, [&]() -> Status {
            std::int64_t now = now_ms();
            // Read inside the transaction, so the merge starts from the same row that the upsert
            // below then changes.
            auto existing = TRY(read_pet_config_text(conn, pet.pet_id));
            auto config = read_pet_desktop_config(existing);
            config.source = "account";
            config.package_version = "account";
            config.manifest_path.reset();
            // An account row without an avatar keeps the path recorded earlier.
            if (pet.avatar_path) config.avatar_path = pet.avatar_path;
            auto merged = TRY(merge_pet_desktop_config(existing, config));
            auto insert = TRY(conn.prepare(kPetUpsert));
            // The status becomes "installed" even where the row said "adopted" before.
            insert.bind(1, pet.pet_id).bind(2, pet.name).bind(3, "installed").bind(4, merged).bind(5, now).bind(6, now);
            TRY(insert.run());
            // A second statement is needed because kPetUpsert inserts NULL for the species and
            // leaves it alone on conflict. It must come after the insert, or a new pet would have
            // no row to update.
            auto species = TRY(conn.prepare("UPDATE pet SET species = ?2, updated_at = ?3 WHERE id = ?1"));
            species.bind(1, pet.pet_id).bind(2, pet.species).bind(3, now_ms());
            TRY(species.run());
            return write_pet_runtime_row(conn, pet.pet_id);
        });
    });
}

// Looks the id up as given, without trimming. A pet whose status is not one of the three local
// ones fails just like an unknown id.
Result<InstalledPetRuntime> load_pet_runtime_config(App& app, std::string_view pet_id) {
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<InstalledPetRuntime> {
        InstalledPetRuntime pet;
        pet.pet_id = std::string(pet_id);
        std::optional<std::string> pet_config, avatar_url;
        {
            auto q = TRY(conn.prepare(kPetSelect));
            q.bind(1, pet_id).bind(2, "adopted").bind(3, "installed").bind(4, "installing");
            auto row = TRY(q.step());
            if (!row) return fail("Pet {} is not available locally", pet_id);
            auto name = q.text(0);
            auto species = q.opt_text(1);
            auto breed = q.opt_text(2);
            auto sex = q.opt_text(3);
            auto url = q.opt_text(4);
            auto config = q.opt_text(5);
            auto created = q.int64(6);
            // Gathers a pointer to each column's error, null where the read worked, and fails with
            // the first one: if breed and sex are both unreadable, breed is reported. The values
            // may be dereferenced only after this loop.
            for (const std::string* e :
                 {name ? nullptr : &name.error(), species ? nullptr : &species.error(),
                  breed ? nullptr : &breed.error(), sex ? nullptr : &sex.error(), url ? nullptr : &url.error(),
                  config ? nullptr : &config.error(), created ? nullptr : &created.error()})
                if (e) return fail(*e);
            pet.name = *name;
            pet.species = *species;
            pet.breed = *breed;
            pet.sex = *sex;
            avatar_url = *url;
            pet_config = *config;
            pet.created_at_ms = *created;
        }
        auto desktop = read_pet_desktop_config(pet_config);
        {
            auto q = TRY(conn.prepare(kRuntimeSelect));
            q.bind(1, pet_id);
            auto row = TRY(q.step());
            if (!row) {
                // With no runtime row the position, anchor and hitbox keep their built-in
                // defaults, but the default sleep area is dropped.
                pet.runtime.sleep_symbol_area.reset();
            } else {
                double v[8];
                for (int i = 0; i < 8; ++i) {
                    auto r = TRY(q.real(i));
                    v[i] = r;
                }
                // Follows the column order of kRuntimeSelect: 0 and 1 position, 2 and 3 anchor, 4
                // to 7 hitbox.
                pet.runtime.default_position = {v[0], v[1]};
                pet.runtime.anchor = {v[2], v[3]};
                pet.runtime.hitbox = {v[4], v[5], v[6], v[7]};
                auto area = TRY(q.opt_text(8));
                if (area) {
                    // Repeated keys are tolerated in the stored text, but text that is not JSON
                    // fails the whole load.
                    auto parsed = parse_json_strict(*area, {.reject_duplicate_keys = false});
                    if (!parsed) return fail(json_error_text(parsed.error()));
                    pet.runtime.sleep_symbol_area = std::move(*parsed);
                } else {
                    pet.runtime.sleep_symbol_area.reset();
                }
            }
        }
        // A failure to get the directory does not fail the load; the thumbnail can then come only
        // from the recorded avatar path.
        std::optional<fs::path> dir;
        if (auto canonical = canonical_pet_id(pet_id)) {
            if (auto d = pet_dir(app, *canonical)) dir = *d;
        }
        pet.thumbnail = pick_thumbnail(dir, desktop.avatar_path);
        // A blank URL is treated as none, which keeps avatarUrl out of the JSON.
        if (avatar_url) {
            auto trimmed = trim_unicode_whitespace(*avatar_url);
            if (!trimmed.empty()) pet.avatar_url = std::string(trimmed);
        }
        return pet;
    });
}

Result<InstalledPetRuntime> read_pet_runtime_config(App& app, std::string_view pet_id) {
    auto id = TRY(normalize_pet_id(pet_id));
    return load_pet_runtime_config(app, id);
}

// "adopted" does not count as installed, and a database error also reads as not installed.
bool pet_is_installed(App& app, std::string_view pet_id) {
    auto count = database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
        auto q = TRY(conn.prepare("SELECT COUNT(*) FROM pet WHERE id = ?1 AND status IN (?2, ?3)"));
        q.bind(1, pet_id).bind(2, "installed").bind(3, "installing");
        TRY(q.step());
        return q.int64(0);
    });
    return count && *count > 0;
}

Result<InstalledPetSummary> load_installed_pet_summary(App& app, std::string_view pet_id) {
    auto pet = TRY(load_pet_runtime_config(app, pet_id));
    InstalledPetSummary summary;
    // Unlike in the load above, a directory that cannot be worked out fails the summary.
    auto dir = TRY(pet_dir(app, pet_id));
    std::error_code ec;
    // An installed or installing pet gets the path even if the directory is not there yet. An
    // adopted one gets it only with a thumbnail and an existing directory.
    if (pet_is_installed(app, pet_id) || (!trim_unicode_whitespace(pet.thumbnail).empty() && fs::is_directory(dir, ec)))
        summary.assets_base_url = path_text(dir);
    auto config =
        TRY(database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
            // The config is queried again because the loaded pet does not carry it. The row may
            // have gone since the load, hence the check.
            auto q = TRY(conn.prepare("SELECT pet_config FROM pet WHERE id = ?1"));
            q.bind(1, pet_id);
            auto row = TRY(q.step());
            if (!row) return fail("Query returned no rows");
            return q.opt_text(0);
        }));
    summary.poses = read_pet_desktop_config(config).poses;
    // Moved last, since the thumbnail of the local pet is still read above.
    summary.pet = std::move(pet);
    return summary;
}

Result<std::vector<InstalledPetSummary>> list_installed_pets(App& app) {
    auto ids = TRY(list_local_pet_ids(database_state(app)));
    std::vector<InstalledPetSummary> out;
    for (const auto& id : ids) {
        // A pet that fails to load is left out without an error, so one broken row does not empty
        // the list.
        if (auto summary = load_installed_pet_summary(app, id)) out.push_back(std::move(*summary));
    }
    return out;
}

Result<InstalledPetSummary> set_pet_display_name(App& app, std::string_view pet_id, std::string_view name) {
    auto id = TRY(normalize_pet_id(pet_id));
    auto trimmed = trim_unicode_whitespace(name);
    if (trimmed.empty()) return fail("Name cannot be empty");
    auto status = TRY(read_status(app, id));
    // Two checks give two messages: a pet without a local status is unknown, while one that is
    // merely "adopted" passes here and is refused on the next line.
    if (!is_local_status(status)) return fail("Unknown pet: {}", id);
    if (!pet_is_installed(app, id)) return fail("Online pet package {} is not installed", id);
    TRY(database_state(app).with_connection([&](sqlite::Connection& conn) -> Status {
        auto q = TRY(conn.prepare("UPDATE pet SET name = ?2, updated_at = ?3 WHERE id = ?1"));
        q.bind(1, id).bind(2, trimmed).bind(3, now_ms());
        return q.run();
    }));
    // Loads the pet again, so the reply shows the name as stored.
    return load_installed_pet_summary(app, id);
}

// Everything is checked before the single update, so a refused profile leaves the row as it was.
// The update replaces all five fields, so a caller must send the values it wants to keep.
Status update_pet_profile(App& app, const PetProfileUpdate& u) {
    auto id = TRY(normalize_pet_id(u.pet_id));
    TRY(require_adopted_pet(app, id));
    auto name = trim_unicode_whitespace(u.name);
    if (name.empty()) return fail("Name cannot be empty.");
    if (u.created_at_ms < 1) return fail("Invalid date.");
    // Lower-cased before the comparison, and that form is stored: " Cat " is saved as "cat".
    std::string species = ascii_lower(trim_unicode_whitespace(u.species));
    if (species != "cat" && species != "dog") return fail("Species must be cat or dog.");
    // Blank text counts as not given and stays unset instead of being refused; "Female" is stored
    // as "female".
    std::optional<std::string> sex;
    if (u.sex && !trim_unicode_whitespace(*u.sex).empty()) {
        sex = ascii_lower(trim_unicode_whitespace(*u.sex));
        if (*sex != "female" && *sex != "male") return fail("Sex must be male or female.");
    }
    std::optional<std::string> breed;
    // Trimmed like the sex, but the letter case is kept.
    if (u.breed && !trim_unicode_whitespace(*u.breed).empty()) breed = std::string(trim_unicode_whitespace(*u.breed));
    auto changed = TRY(database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<int> {
        auto q = TRY(conn.prepare(
            "UPDATE pet SET name = ?2, species = ?3, breed = ?4, sex = ?5, created_at = ?6, updated_at = ?7 "
            "WHERE id = ?1"));
        q.bind(1, id)
            .bind(2, name)
            .bind(3, species)
            .bind(4, breed)
            .bind(5, sex)
            .bind(6, u.created_at_ms)
            .bind(7, now_ms());
        TRY(q.run());
        // Must be read on this connection before another statement changes it. SQLite counts
        // matched rows even when the values stay the same, so 0 means the row vanished after the
        // check at the top.
        return sqlite3_changes(conn.get());
    }));
    if (changed == 0) return fail("Unknown pet: {}", id);
    return {};
}

}  // namespace tovalin
