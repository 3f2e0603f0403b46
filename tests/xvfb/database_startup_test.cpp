/*
 * Starts the real application in a fresh home and polls its database until the schema reaches
 * version 20 or the process ends. The process must still be running shortly afterwards; it is then
 * stopped and the version read once more.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "database/migrations.hpp"
#include "support/db_test_env.hpp"

extern char** environ;

using namespace tovalin;
using namespace tovalin::test;

namespace {

// Opens read-only, so a probe cannot create the file itself. Failures give -1, for instance while
// the table does not exist yet; an empty table gives 0.
std::int64_t schema_version(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed.
        sqlite3_close(raw);
        return -1;
    }
    sqlite::Connection conn(raw);
    sqlite3_busy_timeout(raw, 1000);
    auto stmt = conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->int64(0).value_or(-1);
}

}  // namespace

TEST(DatabaseStartup, FirstStartLeavesADatabaseAtVersion20) {
    ScopedHome home;
    const char* argv[] = {TOVALIN_EXE, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TOVALIN_EXE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    auto db = home.data_dir() / "tovalin.sqlite3";
    std::int64_t version = -1;
    int status = 0;
    bool exited = false;
    // 300 rounds of 100 ms allow at least 30 s.
    for (int i = 0; i < 300 && version != 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A match reaps the child, so `exited` must keep the code below from waiting for or
        // signalling that pid again.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        if (std::filesystem::exists(db)) version = schema_version(db);
    }
    if (!exited) {
        // Give set-up a moment past the migrations, then check it is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
    }
    EXPECT_FALSE(exited) << "the application ended during start-up, status " << status;
    EXPECT_EQ(version, 20);
    EXPECT_EQ(schema_version(db), 20);
}
