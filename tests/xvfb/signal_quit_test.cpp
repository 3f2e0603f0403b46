// The real program under Xvfb: ending it with a signal, and one process per data directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

// Starts the real program as a child process, follows it through its log file and X windows, and
// checks its exit status and what it leaves on disk. Each test waits for the log line of the
// prepared pet window before it acts, so that start-up has got that far. The helper here returns
// SQLite's own verdict on a database file, or "cannot open" if it gets none.
std::string integrity_check(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Finalized before the close, which SQLite refuses while a statement is open. The text was
        // copied into the string first, as it goes with the statement.
        sqlite3_finalize(stmt);
    }
    // Also needed after a failed open, which usually still hands back a handle.
    sqlite3_close(db);
    return out;
}

}  // namespace

TEST(SignalQuit, TermQuitsLikeTheTrayAndFoldsTheLogBack) {
    TempHome home;
    ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually([&] { return log_has(home, "pet-window-prepared"); }, 30s)) << read_text(home.log_file());

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    auto status = app.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(log_has(home, "[native] pet-exit-request")) << read_text(home.log_file());

    auto db = home.data_dir() / "tovalin.sqlite3";
    auto wal = home.data_dir() / "tovalin.sqlite3-wal";
    ASSERT_TRUE(std::filesystem::exists(db));
    // SQLite removes the log when the last connection closes, so missing and empty both pass.
    // Looked at before integrity_check, whose own connection may create the file again.
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0);
    EXPECT_EQ(integrity_check(db), "ok");
}

TEST(SignalQuit, SecondProcessWithoutABusRefusesTheSameDataDirectory) {
    TempHome home;
    // No socket answers at this address, so the two processes cannot find each other over the
    // session bus.
    const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
    ChildProcess first({tovalin_exe()}, no_bus);
    ASSERT_TRUE(eventually([&] { return log_has(home, "pet-window-prepared"); }, 30s)) << read_text(home.log_file());

    // The second says why in a dialog, and ends once it is closed.
    ChildProcess second({tovalin_exe()}, no_bus);
    std::optional<XWindowInfo> dialog;
    ASSERT_TRUE(eventually(
        [&] {
            // Looked up by the second process's id, as the first has windows of its own.
            dialog = x_window_titled(second.pid(), "Tovalin");
            return dialog && dialog->mapped;
        },
        30s))
        << read_text(home.log_file());
    EXPECT_TRUE(eventually([&] { return log_has(home, "startup-failure-dialog Tovalin is already running"); }, 10s))
        << read_text(home.log_file());
    ASSERT_TRUE(x_request_close(dialog->id));
    auto status = second.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(first.running());
}
