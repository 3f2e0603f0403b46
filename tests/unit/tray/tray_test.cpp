// The tray menu and its handlers, through the in-memory tray.
#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/quit.hpp"
#include "i18n/i18n.hpp"
#include "platform/memory/memory_tray.hpp"
#include "preferences/preferences.hpp"
#include "support/fakes.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "tray/pet_visibility.hpp"

namespace tovalin {
namespace {

// The French table has a single entry on purpose, so a test can see the other labels fall back to
// English one by one.
const LocaleDocument kMessages[] = {
    {"en", R"({"menu_control_panel": "Control Panel", "tray_hide_pet": "Hide Pet", "tray_show_pet": "Show Pet",
              "tray_reset_position": "Reset position", "tray_quit": "Quit"})"},
    {"de", R"({"menu_control_panel": "Bedienfeld", "tray_hide_pet": "Haustier ausblenden",
              "tray_show_pet": "Haustier anzeigen", "tray_reset_position": "Position zurücksetzen",
              "tray_quit": "Beenden"})"},
    {"fr", R"({"menu_control_panel": "Panneau de configuration"})"},
};

// Tests drive the menu through the in-memory tray and read the results from the recorded fields
// here, from the shell's events and from its window system. The handlers reach FakeVisibility
// through the app, and it writes back into this fixture.
class TrayTest : public ::testing::Test {
protected:
    // Stores like the pet on the desktop: the preference follows, then the menu.
    struct FakeVisibility : PetVisibility {
        explicit FakeVisibility(TrayTest& t) : t(t) {}
        // The request is recorded before the refusal check, so a refused toggle still shows in
        // stored. The preference must be written before refresh_tray, because the rebuilt menu
        // takes its label from that preference; the other order would leave the old label.
        Status store_and_apply(bool visible) override {
            t.stored.push_back(visible);
            if (t.refuse_visibility) return fail("the pet window is gone");
            if (auto s = apply_preferences_patch(t.h.app, {{"petVisible", visible}}); !s) return s;
            return refresh_tray(t.h.app);
        }
        // This counts the call and touches no window, so the focus checked after an icon
        // activation has to come from elsewhere.
        Status request_reveal() override {
            ++t.revealed;
            return {};
        }
        TrayTest& t;
    };

    void SetUp() override {
        h.create_windows();
        // The app owns the tray; this pointer just borrows it for as long as h lives.
        tray =
            &static_cast<platform::MemoryTray&>(h.app.manage<platform::Tray>(std::make_unique<platform::MemoryTray>()));
        h.app.manage(std::make_unique<MessageCatalogue>(kMessages));
        // The lambda reads the fixture's fields at each call, so assigning locale in a test takes
        // effect at the next menu build without installing a new source.
        h.app.provide<UiLocaleSource>(std::make_unique<testing::FunctionUiLocale>([this]() -> Result<std::string> {
            if (!prefs_readable) return fail("unreadable");
            return locale;
        }));
        h.app.provide<PetVisibility>(std::make_unique<FakeVisibility>(*this));
    }

    // The tray reads the stored petVisible preference itself.
    void set_pet_visible(bool visible) { ASSERT_TRUE(apply_preferences_patch(h.app, {{"petVisible", visible}})); }
    // Two switches are needed: the locale source above has its own flag, while petVisible is read
    // from the preference store.
    void make_prefs_unreadable() {
        prefs_readable = false;
        testing::set_preferences_readable(h.app, false);
    }

    testing::TestApp h{{.database = true}};
    platform::MemoryTray* tray = nullptr;
    std::string locale;
    bool prefs_readable = true;
    std::vector<bool> stored;
    bool refuse_visibility = false;
    int revealed = 0;
};

using Labels = std::vector<std::string>;

TEST_F(TrayTest, BuildsTheFourItemsInTheInterfaceLanguage) {
    // Hiding the pet first makes the second label "Show Pet", which tells a stored value from the
    // default, visible state.
    set_pet_visible(false);
    ASSERT_TRUE(build_tray(h.app));
    EXPECT_EQ(tray->id, "tovalin-main");
    std::vector<std::string> ids;
    for (const auto& item : tray->menu) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"control_panel", "toggle_pet", "reset", "quit"}));
    EXPECT_EQ(tray->labels(), (Labels{"Control Panel", "Show Pet", "Reset position", "Quit"}));

    locale = "de";
    // Only a rebuild changes what is shown.
    EXPECT_EQ(tray->labels()[0], "Control Panel");
    ASSERT_TRUE(refresh_tray(h.app));
    EXPECT_EQ(tray->labels(), (Labels{"Bedienfeld", "Haustier anzeigen", "Position zurücksetzen", "Beenden"}));

    locale = "fr-CA";  // partial table: the rest falls back to English
    ASSERT_TRUE(refresh_tray(h.app));
    EXPECT_EQ(tray->labels(), (Labels{"Panneau de configuration", "Show Pet", "Reset position", "Quit"}));
}

TEST_F(TrayTest, UnreadablePreferencesMeanEnglishAndAVisiblePet) {
    // This comes before build_tray so that the first menu is already built from failed reads. The
    // "de" set next must have no effect.
    make_prefs_unreadable();
    locale = "de";
    ASSERT_TRUE(build_tray(h.app));
    EXPECT_EQ(tray->labels(), (Labels{"Control Panel", "Hide Pet", "Reset position", "Quit"}));
    tray->choose("toggle_pet");
    EXPECT_EQ(stored, std::vector<bool>{false});  // asks to hide
}

// The refresh reports success rather than an error, so callers may refresh before the tray is
// built; the count of menu updates stays at 0.
TEST_F(TrayTest, RefreshBeforeTheIconExistsDoesNothing) {
    EXPECT_TRUE(refresh_tray(h.app));
    EXPECT_TRUE(tray->id.empty());
    EXPECT_EQ(tray->menu_sets, 0);
}

TEST_F(TrayTest, ToggleFlipsVisibilityAndTheLabel) {
    set_pet_visible(false);
    ASSERT_TRUE(build_tray(h.app));
    // Hidden at first, the pet is asked to show: true is stored and the refresh inside
    // store_and_apply turns the label to "Hide Pet". The second choice runs the same path back.
    tray->choose("toggle_pet");
    EXPECT_EQ(stored, std::vector<bool>{true});
    EXPECT_EQ(tray->labels()[1], "Hide Pet");
    tray->choose("toggle_pet");
    EXPECT_EQ(stored, (std::vector<bool>{true, false}));
    EXPECT_EQ(tray->labels()[1], "Show Pet");
}

TEST_F(TrayTest, AFailedToggleWritesNothingToStandardErrorWithoutTheDebugSwitch) {
    ASSERT_TRUE(build_tray(h.app));
    refuse_visibility = true;
    auto file = h.home.root() / "stderr.txt";
    {
        // The inner block ends the capture before the file is read. The check on stored proves
        // that the handler ran, so an empty file means silence and not a click that went nowhere.
        testing::StderrToFile captured(file);
        tray->choose("toggle_pet");
    }
    EXPECT_EQ(stored, std::vector<bool>{false});
    EXPECT_EQ(testing::read_text(file), "");
}

TEST_F(TrayTest, ResetControlPanelAndUnknownItems) {
    ASSERT_TRUE(build_tray(h.app));
    tray->choose("reset");
    // An unknown id is ignored, which is why two choices leave one event.
    tray->choose("something-else");
    auto events = h.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "pet-reset-position");
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].payload, Json(nullptr));
    // The control panel item reopens the panel: shown and focused.
    auto* panel = h.shell.window_system.find("control-panel");
    ASSERT_TRUE(panel);
    // Both flags are cleared first, so finding them true afterwards can be credited to the
    // handler.
    panel->visible = panel->focused = false;
    tray->choose("control_panel");
    EXPECT_TRUE(panel->visible);
    EXPECT_TRUE(panel->focused);

    // The earlier reset event must be cleared, or the final check would see it. With the pet
    // window gone, a reset emits nothing.
    h.shell.clear_events();
    h.shell.window_system.windows.erase("pet");
    tray->choose("reset");
    EXPECT_TRUE(h.shell.events().empty());
}

TEST_F(TrayTest, QuitAsksThePetPageAndDoesNotExitByItself) {
    ASSERT_TRUE(build_tray(h.app));
    tray->choose("quit");
    auto events = h.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "pet-exit-request");
    // No exit code is set yet: the handler sends a request and leaves the process running.
    EXPECT_FALSE(h.shell.exit_code());
}

TEST_F(TrayTest, IconActivationShowsOrRevealsThePet) {
    ASSERT_TRUE(build_tray(h.app));
    // The preference changes after the build and without a refresh, so the activation must read
    // the current value and not the state the menu was built with.
    set_pet_visible(false);
    tray->activate();
    EXPECT_EQ(stored, std::vector<bool>{true});
    EXPECT_EQ(revealed, 0);

    tray->activate();  // now visible: re-reveal and focus
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(revealed, 1);
    EXPECT_TRUE(h.shell.window_system.find("pet")->focused);

    make_prefs_unreadable();  // counts as visible
    tray->activate();
    EXPECT_EQ(revealed, 2);

    h.shell.window_system.windows.erase("pet");
    // With no pet window the activation reveals nothing, although unreadable preferences still
    // count as visible, so the count stays at 2.
    tray->activate();
    EXPECT_EQ(revealed, 2);
}

TEST_F(TrayTest, RefreshFromAnotherThreadRunsOnTheMainThread) {
    ASSERT_TRUE(build_tray(h.app));
    locale = "de";
    Status result;
    std::atomic<bool> done{false};
    // The main thread drains its queue until the worker is done, and joins afterwards. Joining
    // first could wait forever, since the refresh needs the main thread to run it. The result is
    // written before the atomic flag, so it is complete once the loop ends.
    std::thread worker([&] {
        result = refresh_tray(h.app);
        done = true;
    });
    while (!done) h.shell.drain(10);
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(tray->labels()[3], "Beenden");
}

}  // namespace
}  // namespace tovalin
