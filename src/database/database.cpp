/*
 * Opens, migrates, hands over and closes the one SQLite connection. Start-up goes through
 * open_and_migrate_database, which builds a Database only after opening and migrating have both
 * succeeded. Later, take_connection empties the slot under the mutex, and reopen fills it again
 * from the stored path without running migrations. close_database empties it the same way.
 */
#include "database/database.hpp"

#include <chrono>
#include <limits>

#include "app/app.hpp"
#include "core/try.hpp"
#include "database/migrations.hpp"

namespace tovalin {

Result<sqlite::Connection> open_database(const std::filesystem::path& path) {
    const std::string& native = path.native();
    // c_str() would end at the NUL, and SQLite would open or create a file under the shortened
    // name.
    if (native.find('\0') != std::string::npos) return fail("database path contains a NUL byte");
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // The handle exists even when opening failed; the Connection closes it either way.
    sqlite::Connection conn(raw);
    if (rc != SQLITE_OK) return fail(raw ? conn.error_message() : std::string(sqlite3_errstr(rc)));
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return fail(conn.error_message());
    TRY(conn.exec("PRAGMA foreign_keys = ON;PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;"));
    return conn;
}

std::optional<sqlite::Connection> Database::take_connection() {
    auto guard = m_mutex.lock_even_if_poisoned();
    auto out = std::move(m_connection);
    // A moved-from optional still counts as full; without the reset, with_connection would run
    // work on a connection that has been moved away.
    m_connection.reset();
    return out;
}

Status Database::reopen() {
    auto guard = TRY(m_mutex.lock(kDatabasePoisonedText));
    // A slot that is already full counts as success, and its connection is kept.
    if (m_connection) return {};
    auto conn = TRY(open_database(m_path));
    m_connection.emplace(std::move(conn));
    return {};
}

Database& database_state(const App& app) {
    return app.state<Database>();
}

Result<std::unique_ptr<Database>> open_and_migrate_database(const std::filesystem::path& data_dir) {
    auto path = data_dir / kDatabaseFileName;
    auto conn = TRY(open_database(path));
    TRY(run_migrations(conn, migrations()));
    return std::make_unique<Database>(std::move(path), std::move(conn));
}

void close_database(const App& app) {
    auto* db = app.try_state<Database>();
    if (!db) return;
    auto connection = db->take_connection();
    if (!connection) return;
    (void)connection->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

}  // namespace tovalin
