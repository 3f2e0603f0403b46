// The boot of the real program with its saved sign-in in a real keyring (gnome-keyring on the
// test command's private session bus, temporary HOME) and the stand-in's account service on
// loopback. Needs an X display as well: the test command runs this label under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "auth/session.hpp"
#include "platform/secret_store.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempHome;

// The program's own item: the bus and the keyring are the test command's, never the user's.
struct KeyringBoot {
    TempHome home;
    standin::StandIn server;
    std::unique_ptr<standin::AccountService> accounts;
    std::unique_ptr<platform::SecretStore> store = platform::make_libsecret_store();
    std::string debug_file = (home.root() / "stderr.txt").string();

    KeyringBoot() {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) ADD_FAILURE() << "keyring tests need their own session bus";
        if (!std::getenv("DISPLAY")) ADD_FAILURE() << "the real program needs an X display";
        if (auto started = server.start(); !started) ADD_FAILURE() << started.error();
        accounts = std::make_unique<standin::AccountService>(server, standin::sample_account());
        (void)store->remove(bearer_token_entry(), {});
    }
    ~KeyringBoot() { (void)store->remove(bearer_token_entry(), {}); }

    void save(const std::string& token) { ASSERT_TRUE(store->write(bearer_token_entry(), token, {})); }
    std::optional<std::string> saved() {
        auto read = store->read(bearer_token_entry(), {});
        EXPECT_TRUE(read) << read.error();
        return read ? *read : std::nullopt;
    }

    // Starts the program (a build that reads the stand-in's origins) with debug output kept in a
    // file, and returns the boot's network summary line once the pipeline is ready.
    std::string boot(std::unique_ptr<ChildProcess>& app) {
        std::string origin = server.origin();
        app = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", TOVALIN_TEST_2_3_6_EXE, debug_file},
            std::vector<std::string>{"TOVALIN_DEBUG=1", "TOVALIN_WEB_API_ORIGIN=" + origin,
                                     "TOVALIN_CDN_ORIGIN=" + origin,
                                     "TOVALIN_UPDATE_FEED=" + origin + "/download/desktop/latest.json"});
        EXPECT_TRUE(testing::eventually([&] { return testing::log_has(home, "[boot] boot pipeline ready"); }, 60s))
            << testing::read_text(home.log_file()) << testing::read_text(debug_file);
        std::string text = testing::read_text(debug_file);
        auto at = text.find("[tovalin] boot network ");
        if (at == std::string::npos) return {};
        return text.substr(at, text.find('\n', at) - at);
    }
    void stop(std::unique_ptr<ChildProcess>& app) {
        app->terminate();
        EXPECT_TRUE(app->wait(20s));
    }
};

TEST(BootWithKeyring, ASavedTokenTheServiceRefusesSignsOutAndTheItemIsGone) {
    KeyringBoot rig;
    rig.save("token-the-service-never-issued");
    ASSERT_EQ(rig.saved(), "token-the-service-never-issued");
    std::unique_ptr<ChildProcess> app;
    auto summary = rig.boot(app);
    EXPECT_NE(summary.find("session_status=SignedOut"), std::string::npos) << summary;
    EXPECT_NE(summary.find("tasks=1"), std::string::npos) << summary;
    int checks = 0;
    for (auto& r : rig.server.requests())
        if (r.path == "/api/auth/get-session") ++checks;
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(rig.saved(), std::nullopt) << "the keychain item is gone";
    rig.stop(app);
}

TEST(BootWithKeyring, AStoppedServiceLeavesTheSessionPendingAndTheTokenKept) {
    KeyringBoot rig;
    auto token = rig.accounts->issue_token();
    rig.save(token);
    rig.server.stop();
    std::unique_ptr<ChildProcess> app;
    auto summary = rig.boot(app);
    EXPECT_NE(summary.find("session_status=OfflinePending"), std::string::npos) << summary;
    EXPECT_EQ(rig.saved(), token);
    rig.stop(app);
    EXPECT_EQ(rig.saved(), token) << "kept after the program quits";
}

TEST(BootWithKeyring, WithoutATokenNoRequestIsSent) {
    KeyringBoot rig;
    ASSERT_EQ(rig.saved(), std::nullopt);
    std::unique_ptr<ChildProcess> app;
    auto summary = rig.boot(app);
    EXPECT_NE(summary.find("session_status=SignedOut"), std::string::npos) << summary;
    EXPECT_NE(summary.find("tasks=0"), std::string::npos) << summary;
    // The boot sends nothing: no session check. Once "startup-ready" has arrived, the control
    // panel's own start-up may ask for the feed and the plan; those are the pages' requests.
    for (auto& r : rig.server.requests()) EXPECT_EQ(r.path.rfind("/api/auth/", 0), std::string::npos) << r.path;
    EXPECT_EQ(rig.saved(), std::nullopt);
    rig.stop(app);
}

}  // namespace
}  // namespace tovalin
