#include "pet_library/pet_storage.hpp"

#include "app/app.hpp"
#include "core/ids.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"

namespace tovalin {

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
    auto id = canonical_pet_id(pet_id);
    if (!id) return std::unexpected(id.error());
    auto root = pets_root(data_dir);
    if (!root) return std::unexpected(root.error());
    return *root / *id;
}

Result<std::filesystem::path> pet_dir(const App& app, std::string_view pet_id) {
    auto data = app.data_dir();
    if (!data) return fail("no application data directory");
    return pet_dir(*data, pet_id);
}

Result<std::vector<std::string>> list_local_pet_ids(Database& db) {
    return db.with_connection([](sqlite::Connection& conn) -> Result<std::vector<std::string>> {
        auto stmt = conn.prepare(
            "SELECT id FROM pet WHERE status IN ('adopted', 'installed', 'installing') "
            "ORDER BY created_at DESC, id ASC");
        if (!stmt) return std::unexpected(stmt.error());
        return stmt->texts(0);
    });
}

void remove_stale_pet_temp_entries(const std::filesystem::path& pet_directory) {
    std::error_code ec;
    std::filesystem::directory_iterator it(pet_directory, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().string();
        if (!name.starts_with(".zip-") && !name.starts_with(".extract-")) continue;
        std::error_code remove_ec;
        // remove_all removes a symbolic link itself, never what it points to.
        std::filesystem::remove_all(it->path(), remove_ec);
    }
}

void remove_stale_archive_work(const App& app) {
    auto ids = list_local_pet_ids(database_state(app));
    if (!ids) return;
    auto data = app.data_dir();
    if (!data) return;
    for (const auto& id : *ids) {
        auto dir = pet_dir(*data, id);
        if (dir) remove_stale_pet_temp_entries(*dir);
    }
}

}  // namespace tovalin
