// The clip upload against the stand-in over loopback: the three requests byte for byte, every
// scripted failure as its one debug line, the archive served back over HTTPS, the temporary
// archive gone on every road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "action_lifecycle/jobs/zip_upload.hpp"
#include "action_lifecycle/ports.hpp"
#include "app/config.hpp"
#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "local_clips/clip_zip.hpp"
#include "local_clips/playable_zip.hpp"
#include "platform/memory/memory_shell.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/action_test_env.hpp"
#include "support/db_test_env.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/temp_home.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> upload_archives(const fs::path& dir) {
    return testing::names_starting_with(dir, kUploadArchivePrefix);
}
using namespace std::chrono_literals;
using standin::AccountService;
using standin::RecordedRequest;
using standin::Reply;
using standin::StandIn;
using ZipStep = AccountService::ZipStep;

constexpr const char* kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
constexpr const char* kEndpoint = "/api/desktop/action-zip";

class ActionZipUpload : public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        const auto& ca = test::shared_test_ca();
        content = std::make_unique<StandIn>(standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()});
        ASSERT_TRUE(api.start());
        ASSERT_TRUE(content->start());
        accounts.serve_uploads_on(*content);
        token = accounts.issue_token();
        account->set_bearer(token);
        ActionLifecyclePorts ports;
        ports.account = account;
        provide_action_lifecycle_ports(app, std::move(ports));
        app.manage(std::make_unique<ServiceOrigins>(ServiceOrigins{api.origin() + "/", content->origin(), ""}));
        pet_dir = m_dir / "pets" / kPet;
        manifest = test::write_clip(pet_dir, "sit_idle", 3);
    }
    void TearDown() override {
        // The runtime stops before the base class cleans up, since an upload started in the
        // background could still be using what the base class set up.
        runtime.stop();
        NetTest::TearDown();
    }

    // Blocks the test thread until the coroutine has ended, so its requests and log lines are
    // complete on return. An exception thrown by the task would come out of get() here.
    void upload(const std::string& manifest_path, std::optional<std::string> task_id = std::nullopt) {
        asio::co_spawn(runtime.io(), run_action_zip_upload(app, kPet, "sit_idle", manifest_path, std::move(task_id)),
                       asio::use_future)
            .get();
    }
    // The task's standard error.
    std::string upload_logged(const std::string& manifest_path) {
        auto file = m_dir / "stderr.txt";
        testing::StderrToFile to_file(file);
        upload(manifest_path);
        // Standard error goes back to its old place before the file is read, so later test output
        // does not land in the capture.
        to_file.restore();
        return testing::read_text(file);
    }
    std::vector<RecordedRequest> zip_requests() const {
        std::vector<RecordedRequest> out;
        // Prepare and finalize share one path and differ only in the "step" of their body, so a
        // complete upload adds three entries: endpoint, /uploads/, endpoint.
        for (auto& r : api.requests())
            if (r.path == kEndpoint || r.path.starts_with("/uploads/")) out.push_back(r);
        return out;
    }
    // The trailing newline is part of the match, so a log line with more text after the expected
    // message does not pass.
    std::string failure_line(const std::string& text) const {
        return fmt::format("[tovalin-action-zip] upload skipped or failed pet={} action=sit_idle: {}\n", kPet, text);
    }

    StandIn api;
    std::unique_ptr<StandIn> content;
    AccountService accounts{api, standin::sample_account()};
    std::shared_ptr<test::FakeAccount> account = std::make_shared<test::FakeAccount>();
    std::string token;
    platform::MemoryShell shell;
    Runtime runtime{2, 2};
    ApplicationContext context;
    App app{shell, runtime, context};
    fs::path pet_dir;
    fs::path manifest;
};

TEST_F(ActionZipUpload, ThreeStepsCarryTheClipAndTheServiceServesItBack) {
    for (std::optional<std::string> task_id : {std::optional<std::string>(), std::optional<std::string>("task-7")}) {
        SCOPED_TRACE(task_id.value_or("no task"));
        // The second round finds the three requests of the first already recorded, so its own are
        // at indexes 3, 4 and 5.
        std::size_t before = zip_requests().size();
        upload(manifest.string(), task_id);
        auto requests = zip_requests();
        ASSERT_EQ(requests.size(), before + 3);
        const RecordedRequest &prepare = requests[before], &put = requests[before + 1],
                              &finalize = requests[before + 2];
        // The taskId field is sent even without a task, as a bare null; with one it is the quoted
        // id, "task-7".
        std::string task_json = task_id ? "\"" + *task_id + "\"" : "null";

        EXPECT_EQ(prepare.method, "POST");
        EXPECT_EQ(prepare.header("authorization"), "Bearer " + token);
        EXPECT_EQ(prepare.header("content-type"), "application/json");
        // The body is compared as text, so the order of the keys and the absence of spaces count
        // as well as the values.
        EXPECT_EQ(prepare.body, fmt::format(R"({{"clipKey":"sit_idle","petId":"{}","step":"prepare","taskId":{}}})",
                                            kPet, task_json));

        // The PUT: the given content type, no credentials, exactly the archive the builder makes.
        EXPECT_EQ(put.method, "PUT");
        EXPECT_EQ(put.header("content-type"), "application/zip");
        EXPECT_FALSE(put.has_header("authorization"));
        fs::path expected = m_dir / "expected.zip";
        // Four entries: three frames and the manifest. Comparing this second build with the PUT
        // body also requires the builder to give the same bytes each time, so anything that varies
        // by run, such as the current time, would break the test.
        ASSERT_EQ(build_action_upload_zip(expected, "sit_idle", manifest.parent_path()).value_or(0), 4u);
        EXPECT_EQ(put.body, read_file(expected).value());

        // The upload id is known here only from the PUT's path; finalize must send the same one
        // back.
        std::string upload_id = put.path.substr(std::string("/uploads/").size());
        EXPECT_EQ(finalize.header("authorization"), "Bearer " + token);
        EXPECT_EQ(finalize.body,
                  fmt::format(R"({{"clipKey":"sit_idle","petId":"{}","step":"finalize","taskId":{},"uploadId":"{}"}})",
                              kPet, task_json, upload_id));
        // The task has ended by now, so an archive still beside the clip would be a leftover.
        EXPECT_TRUE(upload_archives(pet_dir).empty());

        // Round trip: the playable archive over HTTPS holds the clip's files byte for byte.
        auto urls = accounts.playable_zip_urls();
        ASSERT_FALSE(urls.empty());
        ASSERT_TRUE(urls.back().starts_with("https://"));
        auto served =
            request_from_url(http_client_for(HttpPurpose::media_download, urls.back()), "GET", urls.back()).send();
        ASSERT_TRUE(served) << served.error().message;
        ASSERT_EQ(served->status, 200);
        fs::path extract = m_dir / "extract";
        auto unpacked = validate_playable_zip(served->body, extract, "sit_idle");
        ASSERT_TRUE(unpacked) << unpacked.error();
        for (const char* name : {"0000.webp", "0001.webp", "0002.webp", "manifest.json"})
            EXPECT_EQ(read_file(*unpacked / name).value_or("missing"), read_file(manifest.parent_path() / name).value())
                << name;
    }
}

TEST_F(ActionZipUpload, BlankContentTypeBecomesApplicationZip) {
    // An empty or blank type falls back to application/zip, while any other value must go out
    // unchanged, parameters included.
    const std::pair<const char*, const char*> rows[] = {
        {"", "application/zip"}, {"  ", "application/zip"}, {"application/x-clip; v=2", "application/x-clip; v=2"}};
    for (const auto& [given, sent] : rows) {
        accounts.set_upload_content_type(std::string(given));
        upload(manifest.string());
        auto requests = zip_requests();
        // Stops before the subtraction below, which would wrap round on an unsigned size smaller
        // than 2.
        ASSERT_GE(requests.size(), 2u);
        // Counted from the end because earlier rows leave their requests behind: the last is
        // finalize and the one before it is the PUT.
        EXPECT_EQ(requests[requests.size() - 2].header("content-type"), sent) << '"' << given << '"';
        EXPECT_EQ(requests.back().path, kEndpoint);
    }
}

TEST_F(ActionZipUpload, EachFailureEndsInItsOneDebugLine) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    // The setting may have been fixed by an earlier test in the same process, and then setenv
    // comes too late and there would be no lines to check.
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    struct Row {
        const char* name;
        std::function<void()> script;
        std::string text;
        std::size_t requests;  // made before the upload stopped
    };
    auto reply = [](int status, std::string body) { return Reply::json(status, std::move(body)); };
    // A 402 is reported as balance/required: balance 5 and requiredCredits 30 give (5/30), and a
    // missing requiredCredits counts as 0, giving (2/0). A 402 body without figures falls back to
    // the plain status text. Each scripted reply must be used up by its own row, or the later rows
    // would not get past prepare.
    const Row rows[] = {
        {"prepare 401", [&] { accounts.script_action_zip(ZipStep::prepare, reply(401, "{}")); }, "Not signed in.", 1},
        {"prepare 402 with figures",
         [&] { accounts.script_action_zip(ZipStep::prepare, reply(402, R"({"requiredCredits":30,"balance":5})")); },
         "payment required (5/30)", 1},
        {"prepare 402 without figures", [&] { accounts.script_action_zip(ZipStep::prepare, reply(402, "no credits")); },
         "HTTP 402", 1},
        {"prepare 500", [&] { accounts.script_action_zip(ZipStep::prepare, reply(500, std::string(1000, 'e'))); },
         "HTTP 500", 1},
        {"prepare without contentType", [&] { accounts.set_upload_content_type(std::nullopt); }, "invalid response", 1},
        {"PUT 403", [&] { accounts.script_action_zip(ZipStep::put, reply(403, "denied")); },
         "ZIP upload failed (HTTP 403).", 2},
        {"finalize 401", [&] { accounts.script_action_zip(ZipStep::finalize, reply(401, "{}")); }, "Not signed in.", 3},
        {"finalize 402", [&] { accounts.script_action_zip(ZipStep::finalize, reply(402, R"({"balance":2})")); },
         "payment required (2/0)", 3},
        {"finalize 500", [&] { accounts.script_action_zip(ZipStep::finalize, reply(500, "oops")); }, "HTTP 500", 3},
        {"finalize without url", [&] { accounts.script_action_zip(ZipStep::finalize, reply(200, R"({"data":{}})")); },
         "invalid response", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row without contentType changes a setting that lasts, so it is put back before each
        // script runs; resetting it afterwards would undo that row's own script.
        accounts.set_upload_content_type(std::string("application/zip"));
        row.script();
        std::size_t before = zip_requests().size();
        std::string err = upload_logged(manifest.string());
        EXPECT_NE(err.find(failure_line(row.text)), std::string::npos) << err;
        // The exact count shows that the upload stopped at the failing step: 1 for prepare, 2 for
        // the PUT, 3 for finalize.
        EXPECT_EQ(zip_requests().size(), before + row.requests);
        // The bearer must not appear anywhere in the captured output, whichever step failed.
        EXPECT_EQ(err.find(token), std::string::npos);
        EXPECT_TRUE(upload_archives(pet_dir).empty());
        if (std::string(row.name) == "prepare 500") {
            // Of the 1000-byte body the log keeps the first 800 bytes and states the remaining 200
            // as a count.
            EXPECT_NE(err.find(" \u2192 HTTP 500 body=" + std::string(800, 'e') + "\u2026 (+200 bytes)\n"),
                      std::string::npos)
                << err;
        }
    }
}

TEST_F(ActionZipUpload, NothingIsSentWithoutTokenPathsOrManifest) {
    ::setenv("TOVALIN_DEBUG", "1", 1);
    if (!debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched off earlier in this process";
    fs::path empty_clip = pet_dir / "lick_paw";
    fs::create_directories(empty_clip);
    fs::path dir_manifest = pet_dir / "tease";
    // A directory named manifest.json: the path exists, yet the clip must still count as not
    // installed.
    fs::create_directories(dir_manifest / "manifest.json");
    struct Row {
        std::string manifest_path;
        const char* text;
    };
    // The first two paths have no file name. The next two name a file but have no named folder
    // above it to serve as the clip directory. The last two are well formed, but no manifest file
    // is there.
    const Row rows[] = {
        {"", kInvalidManifestPathText},
        {"/", kInvalidManifestPathText},
        {"manifest.json", kInvalidClipDirectoryText},
        {"/manifest.json", kInvalidClipDirectoryText},
        {(empty_clip / "manifest.json").string(), kActionNotInstalledText},
        {(dir_manifest / "manifest.json").string(), kActionNotInstalledText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.manifest_path);
        std::string err = upload_logged(row.manifest_path);
        EXPECT_NE(err.find(failure_line(row.text)), std::string::npos) << err;
    }
    // The manifest is valid this time, so the missing bearer is the only thing that can stop the
    // upload.
    account->set_bearer(std::nullopt);
    std::string err = upload_logged(manifest.string());
    EXPECT_NE(err.find(failure_line("Not signed in.")), std::string::npos) << err;

    // Checked once for all the rows above and the signed-out run, as the requests add up over the
    // test.
    EXPECT_TRUE(zip_requests().empty());
    EXPECT_TRUE(upload_archives(pet_dir).empty());
    EXPECT_FALSE(fs::exists(m_dir / "manifest.json"));
    // A relative manifest path resolves against the working directory, so a stray archive from the
    // bare "manifest.json" row could turn up here.
    EXPECT_TRUE(upload_archives(fs::current_path()).empty());
}

TEST_F(ActionZipUpload, WithDebugOffAFailureWritesNothing) {
    // The reverse of the skip in the tests above: once debug logging is on in this process, the
    // silence cannot be tested.
    if (debug_logging_enabled()) GTEST_SKIP() << "debug logging was switched on earlier in this process";
    accounts.script_action_zip(ZipStep::prepare, Reply::json(500, "oops"));
    EXPECT_EQ(upload_logged(manifest.string()), "");
    // One request proves that the upload ran and met the scripted 500, so the empty output is not
    // just a task that never started.
    EXPECT_EQ(zip_requests().size(), 1u);
}

TEST_F(ActionZipUpload, ArchiveLiesBesideTheClipWhileThePutRunsAndGoesAfter) {
    Reply held{200, {}, ""};
    held.hold = true;
    accounts.script_action_zip(ZipStep::put, held);
    // Started in the background, because the blocking helper would wait for a PUT that is answered
    // only further down in this same test.
    spawn_action_zip_upload(app, kPet, "sit_idle", manifest.string(), std::nullopt);
    ASSERT_TRUE(api.wait_for_held(1, 30s));
    auto during = upload_archives(pet_dir);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with(".upload-sit_idle-")) << during[0];
    EXPECT_EQ(during[0].size(), std::string(".upload-sit_idle-").size() + 36 + 4);
    // Taken while the PUT is still held, so finalize cannot slip into the count before the wait
    // for one more request.
    std::size_t sent = api.requests().size();
    api.release_held();
    // The finalize request is the last thing the task sends before it removes the archive.
    EXPECT_TRUE(api.wait_for_requests(sent + 1, 30s));
    // Polled, because the task removes the archive on its own thread some time after the finalize
    // request has been seen.
    EXPECT_TRUE(testing::eventually([&] { return upload_archives(pet_dir).empty(); }, 30s));
}

}  // namespace
}  // namespace tovalin
