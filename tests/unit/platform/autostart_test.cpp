/*
 * Registers the program for start at login through a desktop entry in the XDG config directory,
 * and checks the entry's place, its text and the quoting of its Exec line. Enabling and disabling
 * may each be repeated, and failures are returned as text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/xdg_autostart.hpp"
#include "support/db_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

TEST(XdgAutostart, EntryAppearsAndDisappearsUnderXdgConfigHome) {
    ScopedHome home;
    platform::XdgAutostart autostart("/opt/Tovalin Apps/tovalin-desktop");
    auto entry = home.config_dir() / "autostart" / "com.tovalin.desktop.desktop";
    EXPECT_EQ(autostart.entry_path().value(), entry);

    ASSERT_TRUE(autostart.disable());  // nothing registered: success
    ASSERT_TRUE(autostart.enable());
    ASSERT_TRUE(autostart.enable());  // again: success
    EXPECT_TRUE(autostart.is_enabled());
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/Tovalin Apps/tovalin-desktop\"\n"), std::string::npos) << text;
    std::size_t leftovers = 0;
    // Counts whatever lies beside the entry, such as a temporary file left over from writing it.
    for (const auto& e : std::filesystem::directory_iterator(entry.parent_path())) leftovers += e.path() != entry;
    EXPECT_EQ(leftovers, 0u);

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(autostart.is_enabled());
}

// Two rules apply in turn. Quoting puts a backslash before a quote, dollar, backtick or backslash,
// then string escaping doubles each backslash, so one backslash in the path ends up as four. A
// percent sign is doubled because it starts a field code. A line break is refused.
TEST(XdgAutostart, ExecValueQuotesByTheDesktopEntryRules) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/tovalin-desktop", R"("/usr/bin/tovalin-desktop")"},
        {"/a b/t", R"("/a b/t")"},
        {"/a\"b/t", R"("/a\\"b/t")"},
        {"/a$b`c/t", R"("/a\\$b\\`c/t")"},
        {"/a\\b/t", R"("/a\\\\b/t")"},
        {"/100%/t", R"("/100%%/t")"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::desktop_exec_value(c.path).value_or("<error>"), c.exec) << c.path;
    EXPECT_FALSE(platform::desktop_exec_value("/a\nb"));
}

TEST(XdgAutostart, FailuresComeBackAsText) {
    ScopedHome home;
    // A plain file takes the place of the config directory, so no autostart directory can be made
    // below it.
    std::ofstream(home.config_dir()) << "not a directory";
    platform::XdgAutostart autostart("/usr/bin/tovalin-desktop");
    auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_NE(enabled.error().find("cannot create"), std::string::npos) << enabled.error();
}
