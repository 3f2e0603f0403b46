// A whole sign-in with debug logging on: standard error, the diagnostic log and the stand-in's
// output show previews, never the verifier or a whole code, state or token.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.hpp"
#include "platform/memory/memory_secret_store.hpp"
#include "support/auth_rig.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

TEST(SignInLogs, ShowPreviewsAndNoSecrets) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    // Setting the variable has no effect when this process has already settled on no debug
    // logging, so the test is skipped instead of searching logs that would lack the lines.
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";

    testing::AuthRig rig(std::make_unique<platform::MemorySecretStore>());
    std::mutex lines_mutex;
    std::string standin_output;
    rig.server.set_log([&](const std::string& line) {
        std::lock_guard lock(lines_mutex);
        standin_output += line + "\n";
    });

    auto captured = rig.harness.home.root() / "stderr.txt";
    testing::StderrToFile to_file(captured);
    auto reply = rig.harness.call("start_account_login");
    bool finished = rig.wait_for([&] { return rig.auth->exchanges_finished() >= 1; });
    // Standard error is put back before the first assertion, so a failed check cannot return with
    // the redirection still in place.
    to_file.restore();
    ASSERT_TRUE(reply.ok) << reply.value;
    ASSERT_TRUE(finished);
    ASSERT_EQ(rig.status(), AuthSnapshot::Status::signed_in);

    auto exchange = rig.requests_to("/api/auth/tauri/token");
    ASSERT_EQ(exchange.size(), 1u);
    // The secrets are taken from what the service received, so the search uses the values really
    // sent.
    auto body = Json::parse(exchange[0].body);
    std::string verifier = body["code_verifier"], state = body["state"], code = body["token"];
    std::string token = *rig.auth->current_bearer_token();
    auto page = rig.requests_to("/auth/tauri");
    ASSERT_EQ(page.size(), 1u);
    // The name and its equals sign take 15 characters; the 43 after them are the length of a
    // SHA-256 digest in unpadded base64url, as PKCE uses.
    std::string challenge = page[0].query.substr(page[0].query.find("code_challenge=") + 15, 43);

    std::string err = testing::read_text(captured);
    std::string log = testing::read_text(rig.harness.home.log_file());
    std::lock_guard lock(lines_mutex);
    // Checks five secrets against three outputs, 15 searches in all. An empty secret would be
    // found at position 0 and fail, so a value that was never filled in cannot pass unnoticed.
    for (const auto& [where, text] :
         {std::pair{"stderr", err}, {"diagnostic log", log}, {"stand-in", standin_output}}) {
        for (const auto& [what, secret] : {std::pair{"verifier", verifier},
                                           {"state", state},
                                           {"code", code},
                                           {"token", token},
                                           {"challenge", challenge}}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << what << " in " << where << ":\n" << text;
        }
    }
    // These lines must be present, which shows that the searches above passed because of the
    // previews and not because nothing was logged.
    EXPECT_NE(err.find("[tovalin-auth] callback ok"), std::string::npos) << err;
    EXPECT_NE(err.find("state=" + log_preview(state)), std::string::npos) << err;
    EXPECT_NE(err.find("code=" + log_preview(code)), std::string::npos) << err;
    EXPECT_NE(err.find("bearer=" + log_preview(token)), std::string::npos) << err;
    EXPECT_NE(err.find("challenge=" + log_preview(challenge)), std::string::npos) << err;
}

}  // namespace
}  // namespace tovalin
