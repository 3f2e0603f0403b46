// The real shell in this process under Xvfb: windows from the configuration, pages served from
// the compiled-in table, the command bridge, events, the asset protocol and navigation rules.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "support/gtk_shell_run.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

namespace {

const char* kReady = "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;";

}  // namespace

void run_checks(platform::GtkShell& shell, App& app, const ApplicationContext& context,
                const tovalin::testing::TempHome& home) {
    tovalin::testing::ShellRun run{shell};
    auto& ws = app.windows();

    // Seven windows with their titles and sizes; only the control panel is shown.
    for (const auto& w : context.windows) {
        SCOPED_TRACE(w.label);
        ASSERT_TRUE(ws.exists(w.label));
        EXPECT_EQ(ws.title(w.label).value(), w.title);
        EXPECT_EQ(ws.is_visible(w.label).value(), w.label == "control-panel");
    }
    EXPECT_EQ(ws.size("control-panel").value(), (platform::Size{996, 728}));

    EXPECT_TRUE(run.wait_for("control-panel", kReady));
    EXPECT_TRUE(run.wait_for("pet", kReady));
    EXPECT_EQ(run.call("control-panel", "return document.title;").value(), Json("Tovalin"));
    // The page script runs under the served content-security policy and mounts into #root.
    EXPECT_TRUE(run.wait_for("control-panel", "return document.getElementById('root').childElementCount > 0;"));
    EXPECT_EQ(run.call("control-panel", "return window.__TOVALIN_IPC__.label;").value(), Json("control-panel"));

    // Every window shows the page on its own route; the control panel shows the product's logo
    // and name in the Nunito face.
    for (const auto& w : context.windows) {
        SCOPED_TRACE(w.label);
        EXPECT_TRUE(run.wait_for(w.label, kReady));
        EXPECT_EQ(run.call(w.label, "return location.hash;").value(), Json("#" + w.route));
    }
    EXPECT_TRUE(
        run.wait_for("control-panel",
                     "const img = document.querySelector('.control-panel-brand-logo');"
                     "return !!img && img.complete && img.naturalWidth === 2172 && img.naturalHeight === 724;"));
    EXPECT_TRUE(run.wait_for(
        "control-panel",
        "await document.fonts.ready; return "
        "getComputedStyle(document.querySelector('.control-panel-shell')).fontFamily.includes('Nunito') && "
        "[...document.fonts].some(f => f.family.replace(/\"/g, '') === 'Nunito' && f.status === 'loaded');"));
    EXPECT_TRUE(run.wait_for("control-panel",
                             "return document.body.textContent.includes('Tovalin') || "
                             "document.querySelector('.control-panel-brand-logo').alt.includes('Tovalin');"));
    {
        auto artifacts = std::filesystem::path(TOVALIN_SOURCE_DIR) / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        std::optional<Status> saved;
        shell.save_snapshot("control-panel", (artifacts / "control-panel.png").string(), [&](Status s) { saved = s; });
        while (!saved) g_main_context_iteration(nullptr, TRUE);
        EXPECT_TRUE(*saved) << saved->error();
    }

    // One reply or one error for every call.
    auto echo = run.call("pet", "return await window.__TOVALIN_IPC__.invoke('test_echo', {a: 1});");
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ((*echo)["echo"]["a"], 1);
    EXPECT_EQ((*echo)["window"], "pet");
    auto caught = [](std::string call) {
        return "try { await " + call + "; return 'resolved'; } catch (e) { return e; }";
    };
    EXPECT_EQ(run.call("pet", caught("window.__TOVALIN_IPC__.invoke('test_fail', {})")).value(), Json("it failed"));
    EXPECT_EQ(run.call("pet", caught("window.__TOVALIN_IPC__.invoke('no_such_command', {})")).value(),
              Json("Command no_such_command not found"));
    EXPECT_EQ(run.call("pet-bubble", caught("window.__TOVALIN_IPC__.invoke('plugin:window|minimize', {})")).value(),
              Json("Command plugin:window|minimize not allowed by ACL"));
    EXPECT_EQ(run.call("pet-bubble", caught("window.__TOVALIN_IPC__.invoke('plugin:window|set_focus', {})")).value(),
              Json("resolved"));
    // A granted command this shell does not have is answered as an unknown one.
    EXPECT_EQ(run.call("pet-bubble", caught("window.__TOVALIN_IPC__.invoke('plugin:menu|new', {})")).value(),
              Json("Command plugin:menu|new not found"));

    // Events to one window and to all.
    const char* listen =
        "window.__got = []; await window.__TOVALIN_IPC__.listen('probe', e => window.__got.push(e.payload)); "
        "return true;";
    ASSERT_TRUE(run.call("pet", listen));
    ASSERT_TRUE(run.call("control-panel", listen));
    app.emit_to("pet", "probe", Json{{"n", 1}});
    app.emit("probe", Json{{"n", 2}});
    EXPECT_TRUE(run.wait_for("pet", "return window.__got.length === 2;"));
    EXPECT_TRUE(run.wait_for("control-panel", "return window.__got.length === 1;"));
    EXPECT_EQ(run.call("control-panel", "return window.__got;").value(), Json::parse(R"([{"n":2}])"));
    // From another thread too.
    std::thread([&] { app.emit_to("control-panel", "probe", Json{{"n", 3}}); }).join();
    EXPECT_TRUE(run.wait_for("control-panel", "return window.__got.length === 2;"));

    // The asset protocol serves the data directory and nothing outside it.
    auto inside = home.data_dir() / "pets" / "frame one.txt";
    std::filesystem::create_directories(inside.parent_path());
    std::ofstream(inside) << "frame-bytes";
    std::ofstream(home.root() / "outside.txt") << "secret";
    auto fetch = [&](const std::filesystem::path& p) {
        std::string url = "asset://localhost" + std::string(g_uri_escape_string(p.c_str(), "/", FALSE));
        return run.call("pet", "try { const r = await fetch('" + url +
                                   "'); return r.ok ? await r.text() : 'status ' + r.status; } "
                                   "catch (e) { return 'error'; }");
    };
    EXPECT_EQ(fetch(inside).value(), Json("frame-bytes"));
    auto outside = fetch(home.root() / "outside.txt").value();
    EXPECT_NE(outside, Json("secret"));
    auto escape = fetch(home.data_dir() / ".." / ".." / "outside.txt").value();
    EXPECT_NE(escape, Json("secret"));

    // Navigation to another origin is refused: the page stays ours.
    (void)run.call("control-panel", "location.href = 'http://127.0.0.1:9/elsewhere'; return true;");
    run.pump(500);
    EXPECT_EQ(run.call("control-panel", "return location.protocol;").value(), Json("tovalin:"));

    // The pages' local storage lives under the data directory.
    ASSERT_TRUE(run.call("control-panel", "localStorage.setItem('tovalin-probe', 'kept-value'); return true;"));
    // WebKit keeps values as UTF-16 in its SQLite store (or its write-ahead log).
    std::string utf16;
    for (char c : std::string("kept-value")) utf16 += {c, '\0'};
    auto storage_written = [&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home.data_dir() / "webkit" / "localstorage", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file() && tovalin::testing::read_text(it->path()).find(utf16) != std::string::npos)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(run.pump_until(storage_written, 10000));

    // Closing the control panel only hides it.
    EXPECT_TRUE(shell.request_close("control-panel"));
    run.pump(200);
    EXPECT_TRUE(ws.exists("control-panel"));
    EXPECT_FALSE(ws.is_visible("control-panel").value());
}

TEST(GtkShell, WindowsBridgeEventsAssetsAndNavigation) {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(
        context, [&](platform::GtkShell& shell, App& app) { run_checks(shell, app, context, home); },
        [](App&, platform::Invocation& inv) {
            if (inv.command == "test_echo") {
                inv.resolver(true, Json{{"echo", inv.args}, {"window", inv.window_label}});
                return true;
            }
            if (inv.command == "test_fail") {
                inv.resolver(false, Json("it failed"));
                return true;
            }
            return false;
        });
    EXPECT_EQ(code, 7);
}

// Work posted while the loop is ending (here: after the quit, from the callback that asks for
// it) is dropped when the loop ends, which breaks its promise (a thread in run_on_main waiting
// on it fails instead of hanging), and the idle call left in the main context does nothing when
// the context runs again.
TEST(GtkShell, WorkStillWaitingWhenTheLoopEndsIsDroppedNotRunLater) {
    tovalin::testing::TempHome home;
    auto context = make_application_context();
    bool ran = false;
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> dropped = held->get_future();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App&) {
        shell.exit(7);
        // The loop dispatches nothing more after this callback: the piece is still waiting.
        std::thread([&] { shell.post([&ran, held = std::move(held)] { ran = true; }); }).join();
    });
    EXPECT_EQ(code, 7);
    ASSERT_EQ(dropped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(dropped.get(), std::future_error);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran);
}
