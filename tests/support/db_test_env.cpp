/*
 * Provides the database side of the tests: databases stopped at a chosen migration, small queries,
 * a schema dump, clips on disk and the DbTestApp fixture. The free helpers throw when a step
 * fails, which ends the test with the error text, while run_sql() returns its status for the
 * caller to check. Other fixtures build on DbTestApp::SetUp(), which must run before anything uses
 * `app` or db().
 */
#include "support/db_test_env.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "database/migrations.hpp"
#include "media/manifest.hpp"
#include "preferences/launch_at_login.hpp"
#include "program/assemble.hpp"
#include "support/test_app.hpp"

namespace tovalin::test {

sqlite::Connection open_at_version(const std::filesystem::path& dir, std::size_t version) {
    std::filesystem::create_directories(dir);
    auto conn = open_database(dir / kDatabaseFileName);
    if (!conn) throw std::runtime_error(conn.error());
    // Applies the first `version` migrations, so 3 runs the first three and 0 none. The number
    // must not exceed the count of migrations.
    auto migrated = run_migrations(*conn, migrations().first(version));
    if (!migrated) throw std::runtime_error(migrated.error());
    return std::move(*conn);
}

namespace {
template <class F>
void each_row(sqlite::Connection& conn, const std::string& sql, F&& f) {
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    for (;;) {
        // Three outcomes: an error throws, false means no more rows, and true means the statement
        // holds a row for `f`.
        auto row = stmt->step();
        if (!row) throw std::runtime_error(row.error());
        if (!*row) return;
        f(*stmt);
    }
}
}  // namespace

std::string query_text(sqlite::Connection& conn, const std::string& sql) {
    // Stays as it is if the query gives no row. With several rows the last one wins, since each
    // overwrites `out`.
    std::string out = "<no row>";
    each_row(conn, sql, [&](sqlite::Statement& s) {
        auto t = s.opt_text(0);
        // NULL becomes "NULL", and a column that does not read as text is taken as an integer, so
        // a count of 7 comes back as "7".
        out = t ? (t->value_or("NULL")) : std::to_string(s.int64(0).value_or(0));
    });
    return out;
}

std::string query_text(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* raw = nullptr;
    std::string out;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // Waits up to a second for a lock held by the writing program before the read fails.
        sqlite3_busy_timeout(raw, 1000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(stmt, 0);
            // The text belongs to the statement, so it is copied before the finalize below. A NULL
            // value gives "", the same as a failed read.
            out = text ? reinterpret_cast<const char*>(text) : "";
        }
        sqlite3_finalize(stmt);
    }
    // Also needed after a failed open, since SQLite normally hands out a handle even then.
    // Finalizing a null statement or closing a null handle does nothing.
    sqlite3_close(raw);
    return out;
}

std::int64_t query_int(sqlite::Connection& conn, const std::string& sql) {
    // Kept when no row comes back, so -1 suits queries whose real values are never negative, such
    // as counts.
    std::int64_t out = -1;
    each_row(conn, sql, [&](sqlite::Statement& s) { out = s.int64(0).value(); });
    return out;
}

void exec_or_fail(sqlite::Connection& conn, const std::string& sql) {
    auto done = conn.exec(sql);
    if (!done) throw std::runtime_error(done.error() + " in: " + sql);
}

std::string schema_dump(sqlite::Connection& conn) {
    std::string out;
    std::vector<std::string> tables;
    // Sorted by name, so the dump does not depend on the order in which migrations created the
    // tables. SQLite's own tables are left out.
    each_row(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
             [&](sqlite::Statement& s) { tables.push_back(s.text(0).value()); });
    auto value = [](sqlite::Statement& s, int i) -> std::string {
        switch (s.column_type(i)) {
            case SQLITE_NULL:
                return "NULL";
            case SQLITE_INTEGER:
                return std::to_string(s.int64(i).value());
            default:
                return s.text(i).value();
        }
    };
    for (const auto& t : tables) {
        out += "table " + t + "\n";
        // "notnull" is quoted because it is an SQL keyword, as are "from", "table", "to" and
        // "unique" below. A column `id TEXT PRIMARY KEY` gives "column id TEXT notnull=0
        // default=NULL pk=1".
        each_row(conn, "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" + t + "')",
                 [&](sqlite::Statement& s) {
                     out += "  column " + value(s, 1) + " " + value(s, 2) + " notnull=" + value(s, 3) +
                            " default=" + value(s, 4) + " pk=" + value(s, 5) + "\n";
                 });
        // Ordering by id and seq keeps the columns of a multi-column key together. The target
        // column reads "NULL" when the key names only the parent table.
        each_row(
            conn,
            "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + t + "') ORDER BY id, seq",
            [&](sqlite::Statement& s) {
                out += "  foreign key " + value(s, 0) + " -> " + value(s, 1) + "(" + value(s, 2) + ") on delete " +
                       value(s, 3) + "\n";
            });
        std::vector<std::pair<std::string, std::string>> indexes;
        // Origin 'c' keeps indexes made by CREATE INDEX and drops the automatic ones behind
        // PRIMARY KEY and UNIQUE, whose names SQLite generates.
        each_row(
            conn,
            "SELECT name, \"unique\", partial FROM pragma_index_list('" + t + "') WHERE origin = 'c' ORDER BY name",
            [&](sqlite::Statement& s) {
                indexes.emplace_back(value(s, 0), " unique=" + value(s, 1) + " partial=" + value(s, 2));
            });
        for (const auto& [name, flags] : indexes) {
            std::string cols;
            // Column order is part of what an index does, so it is kept: (a, b) and (b, a) must
            // differ in the dump.
            each_row(conn, "SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno",
                     [&](sqlite::Statement& s) { cols += (cols.empty() ? "" : ", ") + value(s, 0); });
            out += "  index " + name + " (" + cols + ")" + flags + "\n";
        }
    }
    return out;
}

void write_webp_frame(const std::filesystem::path& file, int w, int h) {
    // Four bytes per pixel: a 4 x 4 frame takes 64 bytes, with a row stride of 16.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;
        rgba[i + 1] = 80;
        rgba[i + 2] = 40;
        rgba[i + 3] = 255;
    }
    std::uint8_t* out = nullptr;
    // Returns the encoded size, or 0 on failure. The encoder allocates `out`, so WebPFree() must
    // release it.
    std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // function returns. Its directory must already exist.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    WebPFree(out);
}

std::filesystem::path write_clip(const std::filesystem::path& pet_dir, const std::string& clip_key, int frames) {
    auto clip_dir = pet_dir / clip_key;
    std::filesystem::create_directories(clip_dir);
    Manifest m;
    m.clip_key = clip_key;
    m.fps = 12;
    // Width and height must match the default frame size of write_webp_frame(), which is called
    // below without a size.
    m.width = 4;
    m.height = 4;
    for (int i = 0; i < frames; ++i) {
        // Frames are numbered from 0, and the same name goes into the manifest and onto the disk,
        // so the two agree.
        m.frames.push_back(frame_file_name(static_cast<std::size_t>(i)));
        write_webp_frame(clip_dir / m.frames.back());
    }
    if (auto written = write_clip_manifest(clip_dir, m); !written) throw std::runtime_error(written.error());
    // Returns the path of the manifest, not of the clip directory.
    return clip_dir / kManifestFileName;
}

void DbTestApp::SetUp() {
    app = std::make_unique<App>(shell, runtime, context);
    // Registers no commands; a fixture that needs some adds them itself, as AdoptionTestApp does.
    assemble_app(*app, {.commands = false});
    autostart = tovalin::testing::add_test_database(*app, home.data_dir());
}

void DbTestApp::TearDown() {
    // The workers stop before the app is freed, because their handlers may still use it.
    runtime.stop();
    app.reset();
}

Database& DbTestApp::db() {
    return app->state<Database>();
}

std::size_t DbTestApp::count_events(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : shell.events())
        if (e.name == name) ++n;
    return n;
}

}  // namespace tovalin::test

namespace tovalin::test {

Status DbTestApp::run_sql(const std::string& sql) {
    return db().with_connection([&](sqlite::Connection& c) { return c.exec(sql); });
}

std::string DbTestApp::sql_value(const std::string& query) {
    // value() throws if the query could not run, so a broken query ends the test instead of
    // looking like data.
    return db()
        .with_connection([&](sqlite::Connection& c) -> Result<std::string> { return query_text(c, query); })
        .value();
}

}  // namespace tovalin::test
