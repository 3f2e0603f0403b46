// The tovalin-standin program serving the generated sample library, as the development run
// starts it: the refresh brings the four sample pets, and scripts arrive at its control path.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "pet_library/library_state.hpp"
#include "support/library_test_env.hpp"
#include "support/process.hpp"

namespace tovalin {
namespace {

using StandInLibraryProgram = test::LibraryTestApp;

// Gives the text after `prefix` on the first line that begins with it, or "" if no line does. The
// match is tied to a line start because "listening on " also occurs inside "api listening on "; a
// plain search could return the wrong address.
std::string line_value(const std::string& log, const std::string& prefix) {
    auto at = log.find("\n" + prefix);
    if (log.rfind(prefix, 0) == 0)
        at = 0;
    else if (at != std::string::npos)
        ++at;
    if (at == std::string::npos) return "";
    auto start = at + prefix.size();
    // On a last line without a newline, find gives npos and the count stays huge; substr cuts it
    // to the end of the text.
    return log.substr(start, log.find('\n', start) - start);
}

TEST_F(StandInLibraryProgram, ServesTheSampleLibraryAndTakesScripts) {
    const std::string bin = TOVALIN_BINARY_DIR;
    auto log_file = home.root() / "standin.log";
    tovalin::testing::ChildProcess standin({"/bin/sh", "-c",
                                            "exec '" + bin + "/tovalin-standin' --library '" + bin +
                                                "/standin-library' --api-port 0 --bearer sample-token > '" +
                                                log_file.string() + "' 2>&1"});
    std::string log;
    ASSERT_TRUE(tovalin::testing::eventually(
        [&] {
            // The file may not exist yet on the first tries; that counts as an empty log.
            log = read_file(log_file).value_or("");
            return log.find("api listening on ") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << log;
    // Both addresses come from the last text read in the wait above, which ended when the api line
    // showed up.
    const std::string cdn = line_value(log, "listening on ");
    const std::string api = line_value(log, "api listening on ");
    use_origins(api, cdn);
    // The token must be the one given to the program with --bearer.
    session->sign_in("user-1", "sample-token");

    auto items = refresh();
    ASSERT_TRUE(items) << items.error().text();
    std::vector<std::string> names;
    for (const auto& item : *items) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Miso", "Biscuit", "Saffron", "Nimbus"}));
    EXPECT_TRUE(items->back().is_private);
    ASSERT_TRUE(items->front().avatar_url);
    auto avatar = request_from_url(http_client_for(HttpPurpose::media_download, *items->front().avatar_url), "GET",
                                   *items->front().avatar_url)
                      .send();
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->status, 200);
    // A PNG file opens with a non-text byte, and the three letters follow it at offsets 1 to 3.
    EXPECT_EQ(avatar->body.substr(1, 3), "PNG");

    // A scripted 503 for the free pack: the refresh keeps the cached free pets.
    auto scripted = request_from_url(http_client_for(HttpPurpose::account_api, cdn), "POST", cdn + "/__standin/queue")
                        .json_body(Json{{"path", "/assets/pet-packs/free-2.1.18.json"}, {"status", 503}})
                        .send();
    ASSERT_TRUE(scripted);
    EXPECT_EQ(scripted->status, 200);
    auto again = refresh();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 4u);
    auto requests =
        request_from_url(http_client_for(HttpPurpose::account_api, cdn), "GET", cdn + "/__standin/requests").send();
    ASSERT_TRUE(requests);
    EXPECT_NE(requests->body.find("free-2.1.18.json"), std::string::npos);

    // Scripted media: a body file announced longer than it is, a chunked stream of filler.
    auto queue = [&](Json script) {
        return request_from_url(http_client_for(HttpPurpose::account_api, cdn), "POST", cdn + "/__standin/queue")
            .json_body(script)
            .send();
    };
    auto fetch = [&](const std::string& path) {
        return request_from_url(http_client_for(HttpPurpose::media_download, cdn), "GET", cdn + path).send();
    };
    auto body_file = home.root() / "clip.bin";
    // The file has 999 bytes and the script announces 1000, so the headers arrive whole and the
    // transfer fails one byte short.
    ASSERT_TRUE(write_file_atomic(body_file, std::string(999, 'c')));
    ASSERT_EQ(queue({{"path", "/media/cut.zip"}, {"declaredLength", 1000}, {"bodyFile", body_file.string()}})->status,
              200);
    auto cut = fetch("/media/cut.zip");
    ASSERT_FALSE(cut);
    // The stage tells a body that broke off from a failure to connect or to get headers.
    EXPECT_EQ(cut.error().stage, HttpFailure::Stage::body);
    ASSERT_EQ(queue({{"path", "/media/stream.zip"}, {"streamBytes", 70000}})->status, 200);
    auto streamed = fetch("/media/stream.zip");
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->body, std::string(70000, 'x'));
    // The length of a chunked reply is not announced, so the header lookup gives a null pointer.
    EXPECT_EQ(header_value(streamed->headers, "Content-Length"), nullptr);
    // A length given as text is refused at the control path itself, with 400.
    EXPECT_EQ(queue({{"path", "/media/bad.zip"}, {"declaredLength", "ten"}})->status, 400);
    standin.terminate();
}

}  // namespace
}  // namespace tovalin
