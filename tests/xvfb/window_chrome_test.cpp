// Under Xvfb: every window of the program carries the icon drawn from the logo.
#include <gtest/gtest.h>

#include <string>

#include "core/child_process.hpp"
#include "program/config.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

// Runs the tool to its end and hands back what it printed. A tool that cannot start or that fails
// is recorded without stopping the test. The failure message reads argv[1], so argv needs at least
// two entries.
std::string run_tool(const std::vector<std::string>& argv) {
    auto run = run_captured(argv);
    EXPECT_TRUE(run && exited_successfully(run->status)) << argv[0] << " " << argv[1];
    return run ? run->out : std::string();
}

}  // namespace

TEST(WindowChrome, EveryWindowCarriesTheIconDrawnFromTheLogo) {
    auto context = make_application_context();
    const auto& icon = context.default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // Four bytes a pixel: 32 x 32 x 4 = 4096, with alpha as the fourth byte.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // The mascot on a clear ground: the corners are transparent, the middle is opaque.
    EXPECT_EQ(icon.pixels[3], 0);
    // Row 16, column 16 is pixel 528, so its alpha byte is at 528 x 4 + 3 = 2115.
    EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);

    TempHome home;
    tovalin::testing::ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually([&] { return log_has(home, "pet-window-prepared"); }, 30s)) << read_text(home.log_file());
    for (const auto& w : context.windows) {
        SCOPED_TRACE(w.label);
        std::optional<XWindowInfo> info;
        // A window may reach the X server after the log line, so each one is polled for by title;
        // info is set once this passes.
        ASSERT_TRUE(eventually([&] { return (info = x_window_titled(app.pid(), w.title)).has_value(); }, 10s));
        auto text = run_tool({"xprop", "-id", std::to_string(info->id), "_NET_WM_ICON"});
        EXPECT_TRUE(text.starts_with("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):")) << text.substr(0, 200);
    }
    app.terminate();
    app.wait(10s);
}
