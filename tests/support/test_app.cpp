/*
 * Builds an application over the in-memory shell and lets a test call its commands synchronously
 * from the thread that also runs the main-thread work. The constructor assembles the application
 * first, then adds the database and the windows if asked for. A call goes through the shell as a
 * page's would, and its answer comes back through a promise while posted work is drained.
 */
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "preferences/launch_at_login.hpp"
#include "program/assemble.hpp"
#include "program/config.hpp"
#include "support/db_test_env.hpp"

namespace tovalin::testing {

platform::MemoryAutostart* add_test_database(App& app, const std::filesystem::path& data_dir) {
    auto conn = test::open_at_version(data_dir);
    app.manage(std::make_unique<Database>(data_dir / kDatabaseFileName, std::move(conn)));
    auto facility = std::make_unique<platform::MemoryAutostart>();
    // The pointer is taken before the facility moves into the application, which owns it from then
    // on; it must not be used after the application is gone.
    auto* autostart = facility.get();
    app.manage(std::make_unique<LaunchAtLoginFacility>(std::move(facility)));
    return autostart;
}

void set_preferences_readable(App& app, bool readable) {
    auto changed = database_state(app).with_connection([&](sqlite::Connection& conn) {
        return conn.exec(readable ? "UPDATE preferences SET locale = 'en'" : "UPDATE preferences SET locale = x'00'");
    });
    if (!changed) ADD_FAILURE() << changed.error();
}

void add_configured_windows(App& app) {
    for (const auto& config : app.context().windows) {
        auto created = app.shell().create_window(config);
        if (!created) ADD_FAILURE() << created.error();
    }
}

// The home member is declared first, so the environment already points at the temporary directory
// when the context is made.
TestApp::TestApp(TestAppParts parts)
    : context(make_application_context()), runtime(parts.workers, parts.blocking), app(shell, runtime, context) {
    assemble_app(app, {.commands = parts.commands});
    if (parts.database) autostart = add_test_database(app, home.data_dir());
    if (parts.windows) create_windows();
}

// The loop ends and the workers stop while the application, shell and home still exist, since
// members are destroyed only after this body.
TestApp::~TestApp() {
    shell.end_loop();
    runtime.stop();
}

void TestApp::create_windows() {
    add_configured_windows(app);
}

Reply TestApp::call(std::string_view command, Json args, std::string_view window) {
    // The callback shares ownership of the promise, so an answer that arrives after the wait was
    // given up still has a place to go.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    shell.invoke(std::string(window), std::string(command), std::move(args), [promise](bool ok, Json value) {
        promise->set_value({ok, std::move(value)});
    });
    // Task commands answer from a worker; their window work is posted to this thread.
    for (int i = 0; i < 1000; ++i) {
        // The future is only polled: blocking here would hold up the posted work that the answer
        // may depend on.
        if (future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) return future.get();
        shell.drain(10);
    }
    ADD_FAILURE() << "no answer to " << command;
    return {false, Json("no answer")};
}

Database& TestApp::db() {
    return app.state<Database>();
}

Status TestApp::run_sql(const std::string& sql) {
    return db().with_connection([&](sqlite::Connection& conn) { return conn.exec(sql); });
}

}  // namespace tovalin::testing
