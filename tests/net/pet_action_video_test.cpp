// An action video downloaded over HTTPS from the stand-in's media route through the dispatcher,
// with the in-memory save dialog: bodies with a length and chunked arrive whole; statuses,
// redirects, the size bound and cut bodies fail with their texts; and every failure leaves an
// earlier file at the destination byte-identical and nothing else in its folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "local_clips/export.hpp"
#include "platform/memory/memory_save_dialog.hpp"
#include "standin/pet_actions.hpp"
#include "standin/standin.hpp"
#include "support/net_env.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using standin::Reply;

// SetUp serves the good video here. Tests queue other replies on the same path, and each takes the
// place of the video for one request.
const std::string kVideoPath = std::string(standin::kPetActionMediaPath) + "m.mp4";

// The bytes depend on their position, so lost, repeated or swapped pieces show up. The factor 131
// alone would repeat every 256 bytes; adding i / 977 shifts the pattern at each further 977 bytes.
// Byte 1 is 131, byte 2 is 262 & 255 = 6, and byte 977 is 244 instead of 243.
std::string video_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return bytes;
}

// An empty prefix matches every name, so a temporary file left beside the target would be listed
// too.
std::vector<std::string> names_in(const fs::path& dir) {
    return testing::names_starting_with(dir, "");
}

struct PetActionVideo : ::testing::Test {
    testing::TestApp t{{.commands = true}};
    // Declared before the media server, which is built from these certificate paths; members are
    // initialised in declaration order.
    const test::TestCa& ca = test::shared_test_ca();
    standin::StandIn media{standin::TlsFiles{ca.server_cert.string(), ca.server_key.string()}};
    platform::MemorySaveDialog* dialog = nullptr;
    fs::path out = t.home.root() / "Downloads";
    fs::path target = out / "m.mp4";
    const std::string earlier = "an earlier video, kept whole";
    // 307,207 bytes, deliberately no round number, so the transfer also ends on a partly filled
    // block.
    const std::string video = video_bytes(300 * 1024 + 7);

    void SetUp() override {
        ASSERT_TRUE(media.start());
        serve_pet_action_video(media, "m.mp4", video);
        auto owned = std::make_unique<platform::MemorySaveDialog>();
        // The app takes ownership just below, so the plain pointer is taken before the move and is
        // good only as long as the app keeps the dialog.
        dialog = owned.get();
        t.app.manage<platform::SaveDialog>(std::move(owned));
        fs::create_directories(out);
        std::ofstream(target, std::ios::binary) << earlier;
        // A path means the user chose it; an empty optional, as used in the cancel test, means the
        // dialog was dismissed.
        dialog->answer = std::optional<fs::path>(target);
    }
    testing::Reply download(const std::string& url, const std::string& name = "m.mp4") {
        return t.call("download_pet_action_video", {{"url", url}, {"fileName", name}}, "control-panel");
    }
    std::size_t requests() const { return media.requests().size(); }
    void expect_earlier_file_alone() {
        EXPECT_EQ(read_file(target).value(), earlier);
        EXPECT_EQ(names_in(out), std::vector<std::string>{"m.mp4"});
    }
};

TEST_F(PetActionVideo, BodiesWithALengthAndChunkedArriveWhole) {
    auto reply = download(media.url(kVideoPath));
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json(target.string()));
    EXPECT_EQ(read_file(target).value(), video);
    // The filter follows the extension of the suggested name, and the dialog is offered the
    // Downloads folder of the test home.
    EXPECT_EQ(dialog->requests.at(0), (platform::SaveRequest{"m.mp4", {"MP4", "mp4"}, out}));
    ASSERT_EQ(requests(), 1u);
    EXPECT_EQ(media.requests()[0].method, "GET");
    EXPECT_FALSE(media.requests()[0].has_header("authorization"));

    // This body of 204,800 bytes is shorter than the video already at the target, so an exact
    // match also shows that no tail of the old file remains.
    Reply chunked{200, {}, video_bytes(200 * 1024)};
    chunked.chunked = true;
    media.queue("GET", kVideoPath, chunked);
    // The suggested name changes only the dialog's filter. The answer is still m.mp4, so that is
    // the file replaced.
    reply = download(media.url(kVideoPath), "clip.webm");
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(read_file(target).value(), video_bytes(200 * 1024));
    EXPECT_EQ(dialog->requests.at(1).filter, (platform::SaveFilter{"WebM", "webm"}));
    EXPECT_EQ(names_in(out), std::vector<std::string>{"m.mp4"});
}

// The dialog is asked before any connection is made, and a dismissal is a success with null, not
// an error.
TEST_F(PetActionVideo, ACancelSendsNothing) {
    dialog->answer = std::optional<fs::path>();
    auto reply = download(media.url(kVideoPath));
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(reply.value, Json(nullptr));
    EXPECT_EQ(requests(), 0u);
    expect_earlier_file_alone();
}

TEST_F(PetActionVideo, FailuresKeepTheEarlierFile) {
    // What the client itself says of a body cut short, for the same reply.
    auto cut = [] {
        Reply r{200, {}, std::string(100000, 'c')};
        r.break_after = 4096;
        return r;
    };
    media.queue("GET", "/probe", cut());
    auto probe =
        request_from_url(http_client_for(HttpPurpose::media_download, media.url("/probe")), "GET", media.url("/probe"))
            .send_streaming({});
    ASSERT_FALSE(probe);
    // The expected text is learned from the client instead of written down, so the case checks
    // that the download passes the client's message on unchanged.
    const std::string cut_text = probe.error().message;
    std::size_t before = requests();

    struct Case {
        const char* name;
        Reply reply;
        std::string text;
    };
    Reply oversize{200, {}, std::string(1000, 'o')};
    // The shift binds tighter than the bar, so this is 1,073,741,824 | 1 = 1,073,741,825, one byte
    // over 1 GiB. Only 1,000 bytes are in the body, so the declared length alone must cause the
    // refusal.
    oversize.declared_length = std::size_t{1} << 30 | 1;
    // The redirect points back at the path of the good video, so following it would end in a
    // success instead of the 302 text.
    std::vector<Case> cases = {
        {"404", Reply::json(404, R"({"message":"gone"})"), "Download failed (HTTP 404)."},
        {"302", Reply::redirect(302, media.url(kVideoPath)), "Download failed (HTTP 302)."},
        {"500", Reply::json(500, std::string(1000, 'x')), "Download failed (HTTP 500)."},
        {"oversize length", oversize, "Download exceeds the 1 GiB limit."},
        {"cut body", cut(), cut_text},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        media.queue("GET", kVideoPath, c.reply);
        auto reply = download(media.url(kVideoPath));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json(c.text));
        // One request each: a redirect is not followed.
        EXPECT_EQ(requests(), ++before);
        expect_earlier_file_alone();
    }

    // An address that the dialog never sees.
    for (const std::string url : {"http://127.0.0.1/m.mp4", "HTTPS://127.0.0.1/m.mp4"}) {
        // The scheme is compared as written: the upper-case form is refused as well.
        auto reply = download(url);
        EXPECT_EQ(reply.value, Json("Only https downloads are allowed.")) << url;
    }
    // One dialog for each case above and none for the two refused addresses.
    EXPECT_EQ(dialog->requests.size(), cases.size());
    EXPECT_EQ(requests(), before);
    expect_earlier_file_alone();
}

TEST_F(PetActionVideo, AnEndlessBodyStopsAtTheBound) {
    Reply endless{.status = 200};
    // No length is declared, so the refusal can only come from counting the bytes as they arrive.
    endless.stream_bytes = SIZE_MAX;
    media.queue("GET", kVideoPath, endless);
    // The bound made small, so the test streams a few MiB rather than a GiB.
    auto task = asio::co_spawn(t.runtime.io(), download_action_video(t.app, media.url(kVideoPath), "m.mp4", 4u << 20),
                               asio::use_future);
    while (task.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) t.shell.drain(10);
    auto result = task.get();
    ASSERT_FALSE(result);
    // The message is a fixed text and names 1 GiB even though the bound passed in this call is 4
    // << 20, or 4,194,304 bytes.
    EXPECT_EQ(result.error(), "Download exceeds the 1 GiB limit.");
    expect_earlier_file_alone();
}

}  // namespace
}  // namespace tovalin
