// The guarded avatar download over HTTPS with the test CA: the trust table of redirects across
// distinct loopback names, the status and size rules, and adoption with its avatar end to end.
#include "pet_library/avatar_download.hpp"

#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <filesystem>

#include "core/fs.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_library/runtime_config.hpp"
#include "standin/avatars.hpp"
#include "standin/library.hpp"
#include "support/adoption_test_env.hpp"
#include "support/net_env.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using standin::avatar_redirect_path;
using standin::sized_avatar_path;
using standin::StandIn;

// 5 MiB (5 * 1024 * 1024), written out rather than taken from kAvatarDownloadLimit, so a change to
// that limit shows up as a failing test.
constexpr std::size_t kAvatarCap = 5'242'880;

// Three servers for three names: the web API on 127.0.0.1, the content network reached as
// "localhost", and an extra host 127.0.0.2 that only TOVALIN_PUBLIC_CDN_HOSTS can trust.
struct AvatarDownload : test::AdoptionTestApp {
    std::unique_ptr<StandIn> api, cdn, extra;

    void SetUp() override {
        test::AdoptionTestApp::SetUp();
        const auto& ca = test::shared_test_ca();
        standin::TlsFiles tls{ca.server_cert.string(), ca.server_key.string()};
        api = std::make_unique<StandIn>(tls);
        cdn = std::make_unique<StandIn>(tls);
        extra = std::make_unique<StandIn>(tls);
        // All three get the same routes, so a redirect chain can pass through them in any order
        // and end with an image on any of them.
        for (auto* server : {api.get(), cdn.get(), extra.get()}) standin::add_avatar_routes(*server);
        ASSERT_TRUE(api->start("127.0.0.1"));
        ASSERT_TRUE(cdn->start("127.0.0.1"));
        ASSERT_TRUE(extra->start("127.0.0.2"));
        // The origins carry the servers' ports, so they are set after the starts.
        use_origins(api->origin(), cdn_origin());
        // The entry has no port, yet extra's URLs, which have one, are followed: listing trusts
        // the host name alone, while the web API host is refused on another port.
        env["TOVALIN_PUBLIC_CDN_HOSTS"] = "127.0.0.2";
    }
    void TearDown() override {
        for (auto* server : {api.get(), cdn.get(), extra.get()}) server->stop();
        test::AdoptionTestApp::TearDown();
    }

    std::string cdn_origin() const { return "https://localhost:" + std::to_string(cdn->port()); }
    std::string cdn_url(std::string_view path) const { return cdn_origin() + std::string(path); }

    // Blocks the test thread until the coroutine finishes on the runtime's io context, so a test
    // must not call it from that context. The trust is built anew on each call, which lets a test
    // change env or the origins between two downloads.
    Result<std::string> download(const std::string& url, AssetDownloadLimit limit = kAvatarDownloadLimit) {
        return asio::co_spawn(runtime.io(), download_pet_asset(runtime, app_download_trust(*app), url, limit),
                              asio::use_future)
            .get();
    }
    // For downloads that must fail. An unexpected success is reported with its size and gives "",
    // so the caller's comparison with a message fails as well.
    std::string error_of(const std::string& url) {
        auto body = download(url);
        EXPECT_FALSE(body) << url << " gave " << (body ? body->size() : 0) << " bytes";
        return body ? "" : body.error();
    }
    // A running total over the three servers that is not reset between downloads; compare it with
    // the count before.
    std::size_t served() const { return api->requests().size() + cdn->requests().size() + extra->requests().size(); }
};

TEST_F(AvatarDownload, ThreeTrustedRedirectsAreFollowedAFourthIsTooMany) {
    // web API -> content network -> listed host -> web API, then the image.
    std::string image = api->url(sized_avatar_path(100));
    // The chain is built from its end, because each redirect URL contains the address of the next
    // hop.
    std::string third = extra->url(avatar_redirect_path(image));
    std::string second = cdn_url(avatar_redirect_path(third));
    std::string first = api->url(avatar_redirect_path(second));
    auto body = download(first);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), 100u);
    // Three redirect answers and the image itself.
    EXPECT_EQ(served(), 4u);

    // One more hop in front: the new URL, first, second and third are requested, which brings the
    // total from 4 to 8. The answer from third would be the fourth redirect, so the image is not
    // fetched again.
    EXPECT_EQ(error_of(api->url(avatar_redirect_path(first))), "too many redirects");
    EXPECT_EQ(served(), 8u);  // the fifth request is never sent
}

TEST_F(AvatarDownload, TrustTable) {
    // A live server answers here, so a refusal comes from the trust rule and not from a failed
    // connection.
    const std::string api_host_other_port = "https://127.0.0.1:" + std::to_string(cdn->port());
    struct Case {
        const char* what;
        std::string url;
        std::string error;  // "" when the image arrives
    };
    // Trust is asked of redirect targets, not of the first URL: the untrusted first host is
    // contacted, and only its relative Location, resolved against that same host, is refused. The
    // messages also fix the order of the checks. A file redirect has no host and fails on trust,
    // shown as "?", before its scheme matters, while ftp to localhost passes trust and then fails
    // on the scheme. A 304 counts as a redirect, so without Location it gets the redirect message
    // and not an HTTP status one.
    const Case cases[] = {
        {"content network subdomain",
         cdn_url(avatar_redirect_path("https://img.localhost:" + std::to_string(cdn->port()) + sized_avatar_path(8))),
         "redirect to untrusted host img.localhost"},
        {"web API host on another port", cdn_url(avatar_redirect_path(api_host_other_port + sized_avatar_path(8))),
         "redirect to untrusted host 127.0.0.1"},
        {"relative Location on a trusted host", extra->url(avatar_redirect_path(sized_avatar_path(8))), ""},
        {"relative Location on an untrusted first host",
         api_host_other_port + avatar_redirect_path(sized_avatar_path(8)), "redirect to untrusted host 127.0.0.1"},
        {"304 without Location", cdn_url("/avatars/not-modified"), "redirect missing Location"},
        {"https to http", cdn_url(avatar_redirect_path("http://localhost:1/a.png")),
         "redirect from https to http refused"},
        {"redirect to a file", cdn_url(avatar_redirect_path("file:///etc/passwd")), "redirect to untrusted host ?"},
        {"redirect to a trusted host by another scheme", cdn_url(avatar_redirect_path("ftp://localhost/a.png")),
         "only http and https URLs are downloaded"},
        {"a file URL", "file:///etc/passwd", "only http and https URLs are downloaded"},
        {"blank", "  ", "empty download URL"},
        {"500", cdn_url("/avatars/status?code=500"), "download HTTP 500 Internal Server Error"},
        {"404", cdn_url("/avatars/status?code=404"), "download HTTP 404 Not Found"},
        {"unknown status", cdn_url("/avatars/status?code=599"), "download HTTP 599 <unknown status code>"},
        {"empty body", cdn_url("/avatars/empty.png"), "download is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = download(c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(body) << body.error();
        } else {
            EXPECT_FALSE(body);
            // EXPECT_FALSE does not stop the test, so the error is read only when there is one.
            if (!body) {
                EXPECT_EQ(body.error(), c.error);
            }
        }
    }
    // Only the prefix is compared, since the rest is the connection error's own text, which can
    // differ between systems.
    EXPECT_TRUE(error_of("https://127.0.0.1:1/a.png").starts_with("download failed (https://127.0.0.1:1/a.png): "));
}

TEST_F(AvatarDownload, ListedHostInAnotherLetterCaseIsFollowed) {
    use_origins(api->origin(), "https://cdn.invalid");  // localhost is trusted only through the list
    // Entries are trimmed and compared without regard to case, so " LocalHost " matches localhost.
    env["TOVALIN_PUBLIC_CDN_HOSTS"] = " example.invalid , LocalHost ";
    // Starts at the web API so that localhost is reached by a redirect; as a first URL it would
    // not be checked against the list.
    auto body = download(api->url(avatar_redirect_path(cdn_url(sized_avatar_path(10)))));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->size(), 10u);
    env.erase("TOVALIN_PUBLIC_CDN_HOSTS");  // read again for every download
    EXPECT_EQ(error_of(api->url(avatar_redirect_path(cdn_url(sized_avatar_path(10))))),
              "redirect to untrusted host localhost");
}

TEST_F(AvatarDownload, BodyIsCutAtTheAvatarCap) {
    auto exact = download(cdn_url(sized_avatar_path(kAvatarCap)));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), kAvatarCap);
    EXPECT_EQ(error_of(cdn_url(sized_avatar_path(kAvatarCap + 1))), "avatar exceeds size limit");
    // The size has to be checked while the body arrives; a check after the last byte would never
    // be reached for a body without end.
    EXPECT_EQ(error_of(cdn_url("/avatars/endless.png")), "avatar exceeds size limit");
    // The same body that was just refused passes under the other limit, so the cap belongs to the
    // limit argument and not to the downloader as a whole.
    auto any = download(cdn_url(sized_avatar_path(kAvatarCap + 1)), kAssetDownloadLimit);
    ASSERT_TRUE(any) << any.error();
}

// Adoption end to end, with the sample library served by the content network.
struct AdoptionWithAvatar : AvatarDownload {
    void SetUp() override {
        AvatarDownload::SetUp();
        auto sample = standin::load_sample_library(TOVALIN_BINARY_DIR "/standin-library", "token");
        ASSERT_TRUE(sample) << sample.error();
        sample_media = sample->media;
        standin::serve_library(*cdn, *api, *sample);
        // Replaces the localhost origin set by the base, so that the trusted content host is the
        // one in the library's media URLs, which are built from cdn->url().
        use_origins(api->origin(), cdn->origin());
    }
    // Takes the items as comma-separated JSON objects without the enclosing brackets. The refresh
    // makes the app read the new pack, so adopt() must come after this call. The sample media stay
    // available to the new items.
    void serve_free_pack(const std::string& pets) {
        standin::LibraryContent content;
        content.free_pack = R"({"pets":[)" + pets + "]}";
        content.media = sample_media;
        standin::serve_library(*cdn, *api, content);
        ASSERT_TRUE(refresh());
    }
    // The result of pet_dir is dereferenced unchecked, so id must be one it accepts.
    fs::path dir_of(const std::string& id) { return *pet_dir(home.data_dir(), id); }
    // A missing directory gives an empty list, just as an empty one does, because errors end the
    // loop instead of throwing. The order of the names is unspecified, so sort them before
    // comparing more than one.
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }
    // Served bytes by file name, such as "miso.png", kept for later packs and for comparison with
    // what lands on disk.
    std::map<std::string, std::string> sample_media;
};

TEST_F(AdoptionWithAvatar, FreeSamplePetSignedOut) {
    ASSERT_TRUE(refresh());
    const std::string miso = "6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01";
    auto [ok, reply] = adopt(miso);
    ASSERT_TRUE(ok) << reply.dump();
    EXPECT_EQ(reply["petId"], miso);
    EXPECT_EQ(reply["basicsBatch"]["clipKeys"], Json({"sit_idle", "lick_paw", "look_around"}));
    // Joined so that one query checks four columns. Without coalesce a NULL avatar_url would make
    // the whole concatenation NULL. It is NULL here because the picture has been stored, and
    // pet_config holds its local path instead.
    EXPECT_EQ(
        col("status || '|' || is_public || '|' || default_action_id || '|' || coalesce(avatar_url, '<null>')", miso),
        "adopted|0|sit_idle|<null>");
    EXPECT_EQ(count("pet_runtime"), 1u);
    EXPECT_EQ(sql_value("SELECT playable_zip_url FROM pet_action WHERE action_key = 'sit_idle'"),
              cdn->url("/media/miso-sit_idle.zip"));
    auto avatar = dir_of(miso) / "avatar.png";
    EXPECT_EQ(Json::parse(col("pet_config", miso))["desktop"]["avatarPath"], avatar.string());
    auto bytes = read_file(avatar);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, sample_media.at("miso.png"));
    EXPECT_TRUE(bytes->starts_with("\x89PNG"));
}

TEST_F(AdoptionWithAvatar, UpperCaseAndBracedIdsKeepTheirFormAndTheAvatarGoesToTheCanonicalDirectory) {
    const std::string upper = "ABCDEF01-2345-4678-9ABC-DEF012345678";
    const std::string braced = "{12345678-ABCD-4EF0-8123-456789ABCDEF}";
    serve_free_pack(test::pack_item_json(upper, "cat", R"("avatarUrl":"{cdn}/media/miso.png")") + "," +
                    test::pack_item_json(braced, "cat", R"("avatarUrl":"{cdn}/media/nimbus.png")"));
    for (const auto& id : {upper, braced}) {
        auto [ok, reply] = adopt(id);
        ASSERT_TRUE(ok) << reply.dump();
        EXPECT_EQ(reply["petId"], id);
        EXPECT_EQ(col("id", id), id);
        auto canonical = canonical_pet_id(id);
        // The path is put together from the canonical id rather than through dir_of(), so the
        // directory's name is checked too. The exact list also proves that no temporary file stays
        // beside the avatar.
        EXPECT_EQ(entries(home.data_dir() / "pets" / *canonical), std::vector<std::string>{"avatar.png"});
        // Looked up by the id as it was given, which must still lead to the avatar in the
        // canonical directory.
        auto runtime = read_pet_runtime_config(*app, id);
        ASSERT_TRUE(runtime) << runtime.error();
        EXPECT_EQ(runtime->thumbnail, "avatar.png");
    }
}

TEST_F(AdoptionWithAvatar, AFailedAvatarStillLeavesAnAdoptedPet) {
    const std::pair<const char*, std::string> avatars[] = {
        {"untrusted redirect", "{cdn}" + avatar_redirect_path("https://img.localhost:1/a.png")},
        {"oversize", "{cdn}" + sized_avatar_path(kAvatarCap + 1)},
        {"endless", "{cdn}/avatars/endless.png"},
        {"HTML", "{cdn}/avatars/page.png"},
        {"404", "{cdn}/avatars/status?code=404"},
        {"file URL", "file:///etc/hostname"},
    };
    std::string pets;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < std::size(avatars); ++i) {
        // Zero-padded to twelve digits, so index 3 ends in 000000000003 and each pet gets its own
        // valid id.
        ids.push_back(fmt::format("aaaaaaaa-0000-4000-8000-{:012}", i));
        pets += (i ? "," : "") +
                test::pack_item_json(ids.back(), "cat", fmt::format(R"("avatarUrl":"{}")", avatars[i].second));
    }
    serve_free_pack(pets);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(avatars[i].first);
        auto [ok, reply] = adopt(ids[i]);
        ASSERT_TRUE(ok) << reply.dump();
        EXPECT_EQ(col("status", ids[i]), "adopted");
        EXPECT_NE(col("avatar_url", ids[i]), "<null>");
        EXPECT_EQ(Json::parse(col("pet_config", ids[i]))["desktop"]["avatarPath"], Json(nullptr));
        // No partial picture may remain, even where the body was cut off midway. A directory that
        // was never created passes as well.
        EXPECT_EQ(entries(dir_of(ids[i])), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tovalin
