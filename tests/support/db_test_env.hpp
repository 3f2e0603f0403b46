#pragma once
// Test helpers of the local database: a temporary HOME with its own XDG directories, an App on
// the in-memory shell, databases at any migration version, a schema dump and small WebP clips.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "platform/memory/memory_autostart.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/temp_home.hpp"

namespace tovalin::test {

using ScopedHome = tovalin::testing::TempHome;

// Opens `dir/tovalin.sqlite3` and migrates it to `version` (all 20 by default).
sqlite::Connection open_at_version(const std::filesystem::path& dir, std::size_t version = 20);

// A readable dump of tables, columns, keys and indexes (no SQL text), for golden comparison.
std::string schema_dump(sqlite::Connection& conn);

// Runs a single-value query.
std::string query_text(sqlite::Connection& conn, const std::string& sql);
std::int64_t query_int(sqlite::Connection& conn, const std::string& sql);
// One text value of a query on the database file `db`, opened read-only beside the program that
// writes it ("" when it cannot be read yet).
std::string query_text(const std::filesystem::path& db, const std::string& sql);
void exec_or_fail(sqlite::Connection& conn, const std::string& sql);

// Writes a real lossless WebP frame of w x h pixels.
void write_webp_frame(const std::filesystem::path& file, int w = 4, int h = 4);
// Writes `<pet_dir>/<clip_key>/` with `frames` frames and its manifest.
std::filesystem::path write_clip(const std::filesystem::path& pet_dir, const std::string& clip_key, int frames = 2);

// An App on the in-memory shell with a migrated Database and an in-memory launch at login.
struct DbTestApp : ::testing::Test {
    ScopedHome home;
    platform::MemoryShell shell;
    Runtime runtime{1, 1};
    ApplicationContext context;
    std::unique_ptr<App> app;
    platform::MemoryAutostart* autostart = nullptr;

    void SetUp() override;
    void TearDown() override;
    Database& db();
    // Runs SQL / reads one value through the Database lock.
    Status run_sql(const std::string& sql);
    std::string sql_value(const std::string& query);
    std::size_t count_events(const std::string& name) const;
};

}  // namespace tovalin::test
