/*
 * Builds the application that the pet tests run against and gives them short helpers to seed pets,
 * call commands as a given window and read back the emitted events. Commands travel from the
 * in-memory shell through the real dispatcher, while preferences and rows are written directly to
 * set up a case. The shell keeps its events until a test clears them, so a test that compares
 * event names clears them first.
 */
#pragma once
// An application on the in-memory shell with a migrated database, the seven configured
// windows, one 1440 × 900 monitor and the dispatcher, for the pet-on-the-desktop tests.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/update_gate.hpp"
#include "database/database.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_runtime/commands.hpp"
#include "preferences/preferences.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "support/db_test_env.hpp"
#include "support/fakes.hpp"
#include "window/hide_seek_guard.hpp"

namespace tovalin::test {

// Both ids are lowercase, which matters because tests pass the first one in capitals to show that
// ids are matched by exact text.
inline constexpr const char* kPetA = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";
inline constexpr const char* kPetB = "5f4e3d2c-1b0a-4987-8654-3210fedcba98";

struct PetRuntimeTest : DbTestApp {
    // The base set-up has to run first, since it provides the application and shell used here.
    // Windows are then created and hidden, so that a visible one in a test was shown by the test
    // or a command. The invoke handler comes last, once the commands it dispatches to are
    // registered.
    void SetUp() override {
        DbTestApp::SetUp();
        for (const auto& config : make_application_context().windows) ASSERT_TRUE(shell.create_window(config));
        shell.window_system.monitor_list = {{"main", {0, 0, 1440, 900}, {0, 0, 1440, 900}, 1.0}};
        for (auto& [label, window] : shell.window_system.windows) window.visible = false;
        register_commands(*app, declare_pet_runtime_commands);
        shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    }

    platform::MemoryWindowSystem& ws() { return shell.window_system; }
    // The result of the lookup is dereferenced at once, so the label must belong to a created
    // window.
    platform::MemoryWindow& win(std::string_view label) { return *ws().find(label); }

    // The values go into the SQL text as they are, so they must not contain quotes. Passing false
    // for runtime_row leaves the pet without its second row, for tests of the defaults.
    void seed_pet(const std::string& id, const std::string& status = "adopted", bool runtime_row = true) {
        ASSERT_TRUE(
            run_sql(fmt::format("INSERT INTO pet(id, name, status, created_at, updated_at) "
                                "VALUES ('{}', 'Mochi', '{}', 1700000000000, 1700000000000)",
                                id, status)));
        if (runtime_row) {
            ASSERT_TRUE(run_sql(fmt::format("INSERT INTO pet_runtime(pet_id, updated_at_ms) VALUES ('{}', 1)", id)));
        }
    }
    void patch(const Json& p) { ASSERT_TRUE(apply_preferences_patch(*app, p)); }
    // Writes the preference without going through select_pet, so the selection revision stays at 0
    // and the id is stored exactly as given, spaces included.
    void set_active(const std::string& id) { patch({{"activePetId", id}}); }

    // A command as a page in `window` calls it; waits for the answer, running main-thread work.
    std::pair<bool, Json> call(std::string_view command, Json args = Json::object(), std::string_view window = "pet") {
        // Shared ownership lets the reply callback keep the promise alive by itself, wherever the
        // shell holds it.
        auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto future = promise->get_future();
        shell.invoke(std::string(window), std::string(command), std::move(args), [promise](bool ok, Json value) {
            promise->set_value({ok, std::move(value)});
        });
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
        return future.get();
    }
    // A failed expectation is recorded but does not stop the test, so the value returned may then
    // be an error text.
    Json ok(std::string_view command, Json args = Json::object(), std::string_view window = "pet") {
        auto [good, value] = call(command, std::move(args), window);
        EXPECT_TRUE(good) << command << ": " << value.dump();
        return value;
    }
    std::string err(std::string_view command, Json args = Json::object(), std::string_view window = "pet") {
        auto [good, value] = call(command, std::move(args), window);
        EXPECT_FALSE(good) << command << " replied " << value.dump();
        return value.is_string() ? value.get<std::string>() : value.dump();
    }

    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& e : shell.events()) names.push_back(e.name);
        return names;
    }
    // Payloads keep the order of emission, so back() is the latest event of that name.
    std::vector<Json> payloads(const std::string& name) const {
        std::vector<Json> out;
        for (const auto& e : shell.events())
            if (e.name == name) out.push_back(e.payload);
        return out;
    }

    // Provides a gate with a fixed answer; tests call it again to change that answer between
    // cases.
    void require_update(bool required) {
        app->provide<UpdateGate>(std::make_unique<tovalin::testing::FixedUpdateGate>(required));
    }

    // Starts a game as the pet page would; the window then belongs to it.
    void start_game(std::uint64_t revision = 0) {
        ok("enter_hide_seek", {{"sessionId", "game-1"}, {"petId", kPetA}, {"selectionRevision", revision}});
    }
};

}  // namespace tovalin::test
