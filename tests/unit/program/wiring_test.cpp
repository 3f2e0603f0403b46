// The production wiring on the in-memory platform: every port is provided, by a real provider
// or a named placeholder; events reach any number of subscribers.
#include "program/wiring.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "core/runtime.hpp"
#include "platform/memory/memory_shell.hpp"
#include "platform/memory/memory_tray.hpp"
#include "preferences/preferences.hpp"
#include "program/config.hpp"
#include "support/app_harness.hpp"
#include "tray/tray.hpp"

namespace tovalin {
namespace {

TEST(Wiring, EveryPortIsProvidedOrANamedPlaceholder) {
    testing::AppHarness h;  // assembled with the production wiring
    auto states = port_states(h.app);
    ASSERT_FALSE(states.empty());
    std::set<std::string> placeholders;
    for (const auto& state : states) {
        SCOPED_TRACE(state.port);
        EXPECT_TRUE(state.provided);
        if (!state.placeholder.empty()) {
            EXPECT_TRUE(state.placeholder.starts_with("Null")) << state.placeholder;
            placeholders.insert(state.placeholder);
        }
    }
    // Every placeholder is gone: each owner provided its port.
    EXPECT_TRUE(placeholders.empty());
    EXPECT_TRUE(check_ports(h.app));
}

TEST(Wiring, AnUnprovidedPortFailsTheCheck) {
    platform::MemoryShell shell;
    Runtime runtime(1, 1);
    auto context = make_application_context();
    App app(shell, runtime, context);
    auto checked = check_ports(app);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "port UpdateGate is not provided");
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the run time's workers are running
    EXPECT_DEATH((void)app.port<UpdateGate>(), "");
}

TEST(Events, AnyNumberOfSubscribersInOrder) {
    Events events;
    events.publish(PreferencesChanged{true});  // none is a valid number
    std::vector<std::string> seen;
    events.subscribe<PreferencesChanged>(
        [&](const PreferencesChanged& e) { seen.push_back(e.locale_named ? "a1" : "a0"); });
    events.subscribe<PreferencesChanged>(
        [&](const PreferencesChanged& e) { seen.push_back(e.locale_named ? "b1" : "b0"); });
    events.subscribe<int>([&](const int&) { seen.push_back("other type"); });
    events.publish(PreferencesChanged{true});
    events.publish(PreferencesChanged{false});
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a0", "b0"}));
}

}  // namespace
}  // namespace tovalin
