// The account card of the real program when the browser cannot be opened: the sign-in start is
// refused with the opener's text and the card shows that text (not the wait for the browser);
// Try again starts the sign-in again, and with a working opener the card waits for the browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "standin/standin.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"
#include "support/webdriver.hpp"

using namespace tovalin;
using namespace tovalin::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SignInCard, AFailingBrowserOpenerShowsItsTextAndTryAgainStartsAgain) {
    if (!fs::exists(kWebKitDriver)) GTEST_SKIP() << "webkit2gtk-driver is not installed";
    TempHome home;
    standin::StandIn server;
    ASSERT_TRUE(server.start());

    // An opener that fails the first time and hands the URL over the second time.
    auto bin = home.root() / "bin";
    fs::create_directories(bin);
    auto opened = home.root() / "opened";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nif [ -e '" << (home.root() / "failed-once").string()
                                    << "' ]; then echo \"$1\" > '" << opened.string() << "'; exit 0; fi\n"
                                    << "touch '" << (home.root() / "failed-once").string() << "'; exit 3\n";
    ::chmod((bin / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");

    int inspector = free_tcp_port();
    ChildProcess app({TOVALIN_TEST_2_3_6_EXE, "--automation"},
                     {"TOVALIN_WEB_API_ORIGIN=" + server.origin(), "TOVALIN_CDN_ORIGIN=" + server.origin(),
                      "TOVALIN_UPDATE_FEED=" + server.url("/download/desktop/latest.json"),
                      "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                      "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector)});
    AttachedDriver driver(kWebKitDriver, inspector);
    ASSERT_TRUE(driver.open_session());
    auto& s = driver.session();

    const std::string row = "document.querySelector('.control-panel-account-row')";
    ASSERT_TRUE(s.until("document.body.dataset.route === 'control-panel'", 60s));
    s.script("location.hash = '#/general';");
    ASSERT_TRUE(s.until(row + "?.dataset.status === 'signedOut'", 30s));
    s.click(s.find(".control-panel-account-row .control-panel-primary-btn"));

    // The refusal stays on the card, however long one waits for the browser.
    ASSERT_TRUE(s.until(row + "?.dataset.status === 'error'", 30s))
        << s.script("return " + row + "?.innerText;").dump();
    auto text = s.script("return " + row + ".querySelector('[role=alert]').textContent;");
    EXPECT_NE(text.get<std::string>().find("xdg-open exited with status 3"), std::string::npos) << text.dump();

    // Try again: the opener works now, and the card waits for the browser.
    s.click(s.find(".control-panel-account-row .control-panel-primary-btn"));
    ASSERT_TRUE(s.until(row + "?.dataset.status === 'signingIn'", 30s))
        << s.script("return " + row + "?.innerText;").dump();
    ASSERT_TRUE(eventually([&] { return fs::exists(opened); }, 10s));
    std::string url;
    std::getline(std::ifstream(opened), url);
    EXPECT_TRUE(url.starts_with(server.origin())) << url;

    driver.end_session();
    app.terminate();
    EXPECT_TRUE(app.wait(20s));
}
