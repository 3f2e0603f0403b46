/*
 * Checks pet ids, maps them to directories on disk and clears leftovers of archive work out of
 * those directories. The canonical UUID form names the directory, while row lookups get the
 * trimmed text as it was written. The path functions create the shared `pets` directory on the way
 * and report failures; the clean-up passes over them, so one bad pet does not stop the rest.
 */
#include "pet_library/pet_storage.hpp"

#include <functional>

#include "app/app.hpp"
#include "core/ids.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/table_sync.hpp"

namespace tovalin {

// The canonical form serves as a check and is then dropped: an upper-case or braced id comes back
// upper-case or braced, so it matches a row only if the row stores it that way.
Result<std::string> normalize_pet_id(std::string_view text) {
    auto trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty()) return fail(std::string(kNoPetSelectedText));
    if (!canonical_pet_id(trimmed)) return fail("Unknown pet id: {}", trimmed);
    return std::string(trimmed);
}

// Does not test for a UUID; other text simply goes to the row lookup.
Status require_adopted_pet(App& app, std::string_view pet_id) {
    auto trimmed = trim_unicode_whitespace(pet_id);
    if (trimmed.empty()) return fail("Invalid pet id");
    auto exists = TRY(database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return pet_exists_locally(conn, trimmed); }));
    if (!exists) return fail(std::string(kAdoptBeforeUseText));
    return {};
}

Result<std::string> canonical_pet_id(std::string_view text) {
    auto input = trim_unicode_whitespace(text);
    auto id = canonical_uuid(input);
    if (!id) return fail("Invalid pet id: {}", input);
    return std::move(*id);
}

Result<std::filesystem::path> pets_root(const std::filesystem::path& data_dir) {
    auto root = data_dir / "pets";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return fail("cannot create {}: {}", root.string(), ec.message());
    // create_directories reports success when a file of that name is in the way.
    if (!std::filesystem::is_directory(root, ec)) return fail("cannot create {}: not a directory", root.string());
    return root;
}

Result<std::filesystem::path> pet_dir(const std::filesystem::path& data_dir, std::string_view pet_id) {
    // The id is parsed before pets_root runs, so a bad id fails without creating a directory.
    auto id = TRY(canonical_pet_id(pet_id));
    auto root = TRY(pets_root(data_dir));
    return root / id;
}

Result<std::filesystem::path> pet_dir(const App& app, std::string_view pet_id) {
    auto data = app.data_dir();
    if (!data) return fail("no application data directory");
    return pet_dir(*data, pet_id);
}

Result<std::vector<std::string>> list_local_pet_ids(Database& db) {
    return db.with_connection([](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
        // The id breaks ties between equal creation times, which keeps the order the same from
        // call to call.
        auto stmt =
            TRY(conn.prepare("SELECT id FROM pet WHERE status IN ('adopted', 'installed', 'installing') "
                             "ORDER BY created_at DESC, id ASC"));
        return stmt.texts(0);
    });
}

namespace {

// Removes the entries of a directory that `doomed` picks (a link itself, never what it names);
// every failure is swallowed.
void remove_entries(const std::filesystem::path& dir,
                    const std::function<bool(const std::filesystem::directory_entry&)>& doomed) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    // Steps with the error_code form of increment, since ++ would throw on a read error.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!doomed(*it)) continue;
        // A separate code keeps a failed removal apart from the state of the walk, which goes on
        // to the next entry.
        std::error_code remove_ec;
        std::filesystem::remove_all(it->path(), remove_ec);
    }
}

}  // namespace

void remove_stale_pet_temp_entries(const std::filesystem::path& pet_directory) {
    remove_entries(pet_directory, [](const std::filesystem::directory_entry& entry) {
        auto name = entry.path().filename().string();
        return name.starts_with(".zip-") || name.starts_with(".extract-");
    });
}

bool is_upload_archive_name(std::string_view name) {
    return name.starts_with(kUploadArchivePrefix) && name.ends_with(".zip");
}

void remove_stale_upload_archives(const std::filesystem::path& pet_directory) {
    remove_entries(pet_directory, [](const std::filesystem::directory_entry& entry) {
        // symlink_status looks at the entry itself, so a link to a directory counts as a link and
        // may go. The code is tested last, after the call has set it, and an entry whose type
        // cannot be read is kept.
        std::error_code ec;
        // An archive is a file; a directory of that name is not ours to empty.
        return is_upload_archive_name(entry.path().filename().string()) &&
               entry.symlink_status(ec).type() != std::filesystem::file_type::directory && !ec;
    });
}

// A failed id query or a missing data directory ends the pass quietly; an id that gives no
// directory skips just that pet.
void remove_stale_archive_work(const App& app) {
    auto ids = list_local_pet_ids(database_state(app));
    if (!ids) return;
    auto data = app.data_dir();
    if (!data) return;
    for (const auto& id : *ids) {
        auto dir = pet_dir(*data, id);
        if (!dir) continue;
        remove_stale_pet_temp_entries(*dir);
        // No upload runs yet at start-up, so every upload archive is a leftover.
        remove_stale_upload_archives(*dir);
    }
}

}  // namespace tovalin
