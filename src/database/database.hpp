#pragma once
// The local database: the shared `Database` state (the file path and the one SQLite connection
// behind one mutex), opening a connection with its pragmas, and the clock of the _at_ms columns.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "database/sqlite.hpp"

namespace tovalin {

class App;

inline constexpr const char* kDatabaseFileName = "tovalin.sqlite3";

// Read-write, create, no SQLite mutex (the Database mutex serialises use), a 5000 ms busy
// timeout, foreign keys on, WAL and synchronous NORMAL.
Result<sqlite::Connection> open_database(const std::filesystem::path& path);

inline constexpr std::string_view kDatabasePoisonedText = "database lock poisoned";

class Database {
public:
    Database(std::filesystem::path path, sqlite::Connection connection)
        : m_path(std::move(path)), m_connection(std::move(connection)) {}

    const std::filesystem::path& path() const { return m_path; }

    // Runs `work(Connection&)` under the lock. Fails with "database lock poisoned" once a holder
    // ended abnormally, and with "database is closed" while the slot is empty.
    template <class F>
    auto with_connection(F&& work) -> std::invoke_result_t<F, sqlite::Connection&> {
        auto guard = TRY(m_mutex.lock(kDatabasePoisonedText));
        if (!m_connection) return fail("database is closed");
        return work(*m_connection);
    }

    // The update installer empties the slot before it runs and refills it after a failure.
    std::optional<sqlite::Connection> take_connection();
    Status reopen();

private:
    std::filesystem::path m_path;
    PoisonMutex m_mutex;
    std::optional<sqlite::Connection> m_connection;
};

// The registered Database; looking it up before set-up registered it is a broken invariant.
Database& database_state(const App& app);

// At the end of the process: folds the write-ahead log back into the file and closes the
// connection. Nothing when no database was opened.
void close_database(const App& app);

// Opens `tovalin.sqlite3` in the (existing) data directory and migrates it.
Result<std::unique_ptr<Database>> open_and_migrate_database(const std::filesystem::path& data_dir);

}  // namespace tovalin
