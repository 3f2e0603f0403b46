// The whole browser sign-in as a user meets it: the real xdg-open hands the sign-in page to
// Debian's Chromium (headless, test environment only), which follows the stand-in's redirect
// to the app's loopback callback; the token lands in gnome-keyring under the app's own item
// (this runner's keyring lives in a temporary HOME on a private session bus).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/secret_store.hpp"
#include "platform/url_opener.hpp"
#include "support/auth_rig.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, pipe)) out += buf;
        ::pclose(pipe);
    }
    return out;
}

TEST(ChromiumSignIn, XdgOpenChromiumAndGnomeKeyring) {
    if (!run_command("for p in chromium xdg-open secret-tool; do command -v $p >/dev/null || echo $p; done").empty())
        GTEST_SKIP() << "needs chromium, xdg-open and secret-tool";
    // Without a desktop session or a display, xdg-open hands URLs to $BROWSER.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"}) ::unsetenv(name);

    testing::AuthRig rig(platform::make_libsecret_store(), testing::fast_auth_timings(), bearer_token_entry(),
                         platform::make_xdg_url_opener());
    ASSERT_EQ(rig.item.service, "com.tovalin.desktop");
    (void)rig.store->remove(rig.item, {});

    auto dir = rig.harness.home.root() / "chromium";
    std::filesystem::create_directories(dir);
    auto dom = dir / "dom.html";
    auto wrapper = dir / "browser.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nexec chromium --headless --no-sandbox --disable-gpu "
                              "--disable-background-networking --disable-component-update --disable-sync "
                              "--no-first-run --user-data-dir='"
                           << (dir / "profile").string() << "' --dump-dom \"$1\" >'" << dom.string() << "' 2>'"
                           << (dir / "chromium.log").string() << "'\n";
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("BROWSER", wrapper.c_str(), 1);

    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> redirected;
    rig.server.set_log([&](const std::string& line) {
        if (line.starts_with("GET /auth/tauri -> 302")) {
            std::lock_guard lock(mutex);
            redirected = std::chrono::steady_clock::now();
        }
    });

    auto reply = rig.harness.call("start_account_login");
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_TRUE(rig.wait_for([&] { return rig.status() == AuthSnapshot::Status::signed_in; }, std::chrono::seconds(90)))
        << testing::read_text(dir / "chromium.log");
    auto signed_in = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        rig.wait_for([&] { return testing::read_text(dom).find("Tovalin sign-in complete.") != std::string::npos; },
                     std::chrono::seconds(60)))
        << testing::read_text(dom);
    {
        std::lock_guard lock(mutex);
        ASSERT_TRUE(redirected);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(signed_in - *redirected).count();
        std::printf("redirect to signed in: %lld ms\n", static_cast<long long>(ms));
    }
    auto token = rig.auth->current_bearer_token();
    ASSERT_TRUE(token);
    EXPECT_EQ(run_command("secret-tool lookup service com.tovalin.desktop account session-bearer"), *token);
    ASSERT_TRUE(rig.harness.call("sign_out_account").ok);
    EXPECT_EQ(run_command("secret-tool lookup service com.tovalin.desktop account session-bearer"), "");
}

}  // namespace
}  // namespace tovalin
