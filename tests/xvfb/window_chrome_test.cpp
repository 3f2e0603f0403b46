// Under Xvfb: every window of the program carries the icon drawn from the logo, and a page's
// drag region moves its window with the pointer until the button is released.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/child_process.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/x11_windows.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;

namespace {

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
    ASSERT_EQ(icon.pixels.size(), 4096u);
    // The mascot on a clear ground: the corners are transparent, the middle is opaque.
    EXPECT_EQ(icon.pixels[3], 0);
    EXPECT_EQ(icon.pixels[(16 * 32 + 16) * 4 + 3], 255);

    TempHome home;
    tovalin::testing::ChildProcess app({tovalin_exe()});
    ASSERT_TRUE(eventually([&] { return log_has(home, "pet-window-prepared"); }, 30s)) << read_text(home.log_file());
    for (const auto& w : context.windows) {
        SCOPED_TRACE(w.label);
        std::optional<XWindowInfo> info;
        ASSERT_TRUE(eventually([&] { return (info = x_window_titled(app.pid(), w.title)).has_value(); }, 10s));
        auto text = run_tool({"xprop", "-id", std::to_string(info->id), "_NET_WM_ICON"});
        EXPECT_TRUE(text.starts_with("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):")) << text.substr(0, 200);
    }
    app.terminate();
    app.wait(10s);
}

TEST(WindowChrome, ADragRegionMovesItsWindowWhileTheButtonIsHeld) {
    TempHome home;
    auto context = make_application_context();
    const auto* pin = context.window("screenshot-pin");
    ASSERT_NE(pin, nullptr);
    int code = run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        ShellRun run{shell};
        auto& ws = app.windows();
        ASSERT_TRUE(ws.set_position("screenshot-pin", {300, 300}));
        ASSERT_TRUE(ws.show("screenshot-pin"));
        ASSERT_TRUE(run.wait_for("screenshot-pin",
                                 "return document.readyState === 'complete' && "
                                 "!!document.querySelector('.screenshot-pin');"));
        ASSERT_TRUE(run.call("screenshot-pin",
                             "window.__downs = 0; document.addEventListener('pointerdown', () => window.__downs++, "
                             "true); return true;"));
        // The page retitles its window in the interface language: the pin is the one mapped
        // window of its size.
        auto where = [&]() -> std::optional<XWindowInfo> {
            for (const auto& w : x_windows_of(getpid()))
                if (w.mapped && w.width == pin->width && w.height == pin->height) return w;
            return std::nullopt;
        };
        ASSERT_TRUE(run.pump_until([&] { return where() && where()->x == 300 && where()->y == 300; }, 10000));
        auto before = *where();

        // Press inside the page (away from the close button): the pin page starts the drag.
        int x = before.x + 60, y = before.y + 120;
        ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y)).c_str()), 0);
        ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
        // The page saw the press; its command was handled before this answer came back.
        ASSERT_TRUE(run.wait_for("screenshot-pin", "return window.__downs === 1;"));
        ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(x + 150) + " " + std::to_string(y + 80)).c_str()),
                  0);
        auto at = [&](int x, int y) {
            auto w = where();
            return w && w->x == x && w->y == y;
        };
        EXPECT_TRUE(run.pump_until([&] { return at(before.x + 150, before.y + 80); }, 10000));
        ASSERT_EQ(std::system("xdotool mouseup 1"), 0);

        // Released: once the shell has let the pointer go, a press reaches the page again, and
        // the window stays where it was left.
        bool pressed_again = false;
        for (int attempt = 0; attempt < 10 && !pressed_again; ++attempt) {
            ASSERT_EQ(std::system("xdotool click 1"), 0);
            pressed_again = run.wait_for("screenshot-pin", "return window.__downs >= 2;", 1);
        }
        EXPECT_TRUE(pressed_again);
        ASSERT_EQ(std::system("xdotool mouseup 1"), 0);  // the press started a drag of its own
        EXPECT_TRUE(at(before.x + 150, before.y + 80));
    });
    EXPECT_EQ(code, 7);
}
