/*
 * Builds a fresh application for each test and takes it down afterwards. SetUp assembles the app
 * over the shell member, and the helpers then read or change that shell's windows directly,
 * without going through the app. The database and the update gate are not part of the setup: a
 * test that needs them adds them through the helpers.
 */
#pragma once
// An application on the in-memory shell with the seven configured windows, one 1440 × 900
// monitor, and its own temporary HOME and XDG directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/runtime.hpp"
#include "platform/memory/memory_shell.hpp"
#include "preferences/preferences.hpp"
#include "program/assemble.hpp"
#include "program/config.hpp"
#include "support/fakes.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "window/geometry.hpp"

namespace tovalin::test {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary home comes first, so that a lookup of HOME or the XDG directories during
        // assembly finds it.
        home = std::make_unique<tovalin::testing::TempHome>();
        context = make_application_context();
        runtime = std::make_unique<Runtime>(1, 1);
        app = std::make_unique<App>(shell, *runtime, context);
        assemble_app(*app, {.commands = false});
        tovalin::testing::add_configured_windows(*app);
        ws().monitor_list = {{"main", {0, 0, 1440, 900}, {0, 0, 1440, 900}, 1.0}};
    }
    void TearDown() override {
        // The runtime stops while the app still exists, since its work may use the app; the
        // directories go last.
        runtime->stop();
        app.reset();
        home.reset();
    }

    platform::MemoryWindowSystem& ws() { return shell.window_system; }
    // The lookup is dereferenced unchecked, so the label must name a present window, not one taken
    // out by remove_window.
    platform::MemoryWindow& win(std::string_view label) { return *ws().find(label); }
    void set_frame(std::string_view label, LogicalRect r) { win(label).frame = r; }
    void remove_window(std::string_view label) { ws().windows.erase(std::string(label)); }
    // The database part, for tests that read stored preferences.
    void add_database() { tovalin::testing::add_test_database(*app, home->data_dir()); }
    // A failed ASSERT here leaves only this helper; the test itself runs on.
    void store_preferences(const Json& patch) { ASSERT_TRUE(apply_preferences_patch(*app, patch)); }
    void require_update() { app->provide<UpdateGate>(std::make_unique<tovalin::testing::FixedUpdateGate>(true)); }

    // Returns copies, in the order the shell lists them.
    std::vector<platform::RecordedEvent> events_named(std::string_view name) const {
        std::vector<platform::RecordedEvent> out;
        for (auto& e : shell.events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    std::unique_ptr<tovalin::testing::TempHome> home;
    ApplicationContext context;
    platform::MemoryShell shell;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<App> app;
};

}  // namespace tovalin::test
