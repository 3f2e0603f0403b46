#pragma once
// One test application over the in-memory shell, assembled like the real one (assemble_app:
// the production wiring with its placeholders) with opt-in parts: a migrated database, the
// configured windows, the command bodies. Fixtures that hold their application differently
// take the same parts through the free functions below.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "platform/memory/memory_autostart.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/temp_home.hpp"

namespace tovalin::testing {

struct Reply {
    bool ok = false;
    Json value;
};

struct TestAppParts {
    bool database = false;  // a migrated database and an in-memory launch at login
    bool windows = false;   // the configured windows, created in the shell
    bool commands = false;  // every folder's command bodies; else register what the test needs
    std::size_t workers = 2;
    std::size_t blocking = 2;
};

class TestApp {
public:
    explicit TestApp(TestAppParts parts = {});
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // Creates the configured windows in the in-memory shell.
    void create_windows();
    // Calls a command as a page in `window` would and waits for its answer, running posted
    // main-thread work meanwhile.
    Reply call(std::string_view command, Json args = Json::object(), std::string_view window = "pet");
    // With the database part.
    Database& db();
    Status run_sql(const std::string& sql);

    TempHome home;
    ApplicationContext context;
    platform::MemoryShell shell;
    Runtime runtime;
    App app;
    platform::MemoryAutostart* autostart = nullptr;  // with the database part
};

// The database part: `data_dir/tovalin.sqlite3` migrated to the current version, and an
// in-memory launch at login. Returns the launch-at-login facility.
platform::MemoryAutostart* add_test_database(App& app, const std::filesystem::path& data_dir);
// With the database part: makes the stored preferences unreadable (a column of the wrong
// type) or readable again.
void set_preferences_readable(App& app, bool readable);
// The windows part: every configured window, created in the application's shell.
void add_configured_windows(App& app);

}  // namespace tovalin::testing
