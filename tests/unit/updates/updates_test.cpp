// The update state and its gate, semantic-version order, the feed's date form and strict
// reading, and minisign verification against signatures made by the minisign tool.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/update_gate.hpp"
#include "program/bridge/dispatcher.hpp"
#include "support/app_harness.hpp"
#include "updates/commands.hpp"
#include "updates/feed.hpp"
#include "updates/minisign.hpp"
#include "updates/setup.hpp"
#include "updates/state.hpp"
#include "updates/version.hpp"

namespace tovalin {
namespace {

// Binary mode keeps the bytes exact, which signatures depend on. A file that can't be opened gives
// an empty string, so the mistake shows up in a later assertion and not here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TOVALIN_SOURCE_DIR) + "/tests/fixtures/updates/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Three bytes are packed into 24 bits and cut into four 6-bit indexes. The casts to unsigned char
// stop bytes above 127 from being sign-extended into the neighbouring bits. For "f" (0x66) the
// tail branch gets v = 0x660000, indexes 25 and 32, and so "Zg==".
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Writing i + 2 < size, not i < size - 2, keeps inputs shorter than two bytes from wrapping
    // the unsigned size.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One or two bytes are left here. Two bytes fill three indexes and need one "="; one byte
    // fills two and needs a pair.
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Neighbours are compared in both directions, so the comparison must also be antisymmetric.
// "beta.2" before "beta.11" and 2.3.6 before 2.10.0 would fail if numbers were compared as text.
// Build metadata breaks ties here: 1.0.0 ranks below 1.0.0+1, while 2.3.5+1 still ranks below
// 2.3.6.
TEST(Semver, PrecedenceFollowsTheStandardWithBuildMetadataLast) {
    // Each version ranks strictly below the next.
    const char* ordered[] = {"1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",    "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",    "1.0.0",         "1.0.0+1",
                             "1.0.0+build.2", "2.0.0",         "2.1.0",
                             "2.1.1",         "2.3.5-beta.1",  "2.3.5",
                             "2.3.5+1",       "2.3.6",         "2.10.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " / " << ordered[i + 1];
        EXPECT_TRUE(compare_semver(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_TRUE(compare_semver(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // Each string breaks the grammar in its own way: too few or too many numbers, a leading zero,
    // an empty identifier, a letter prefix. The trailing space is refused too, so parse_semver
    // itself does not trim.
    for (const char* bad :
         {"2.3", "", "2.3.5.1", "02.3.5", "2.3.5-", "2.3.5-01", "2.3.5+", "2.3.x", "v2.3.5", "2.3.5-a..b", "2.3.5 "})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    EXPECT_TRUE(parse_semver("2.3.5+001"));  // leading zeros are allowed in build metadata
}

// An equal version is not below the minimum, but build metadata counts: 2.3.5 is below 2.3.5+1.
// The minimum may have spaces around it, as in " 2.3.6 ", although parse_semver refuses them.
TEST(Semver, MinimumVersionTest) {
    struct Case {
        const char* current;
        const char* minimum;
        bool below;
    } cases[] = {
        {"2.3.5", "2.3.6", true},      {"2.3.5", "2.3.5", false},  {"2.3.5", "2.3.5-beta.1", false},
        {"2.3.5", "2.3.5+1", true},    {"2.3.5", " 2.3.6 ", true}, {"2.3.5", "2.3.4", false},
        {"2.3.5-rc.1", "2.3.5", true},
    };
    for (const auto& c : cases) {
        auto below = is_version_below_minimum(c.current, c.minimum);
        ASSERT_TRUE(below) << c.minimum << ": " << below.error();
        EXPECT_EQ(*below, c.below) << c.current << " vs " << c.minimum;
    }
    auto bad = is_version_below_minimum("2.3.5", "2.3");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid semver '2.3': ")) << bad.error();
    // The minimum is valid here, so the error must be about the current version, and it quotes the
    // text with its spaces kept.
    auto bad_current = is_version_below_minimum(" x ", "2.3.6");
    ASSERT_FALSE(bad_current);
    EXPECT_TRUE(bad_current.error().starts_with("Invalid semver ' x ': ")) << bad_current.error();
}

// The output keeps the local time and the offset and does not convert to UTC: 21:05:07.25+08:00
// stays at hour 21. The hour loses its leading zero, the fraction loses trailing zeros but keeps
// at least one digit (.500 becomes .5, none becomes .0), and the offset gains seconds. An offset
// of -00:00 comes out as +00:00:00.
TEST(UpdateFeed, PublishedAtForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2025-01-15T09:30:00Z", "2025-01-15 9:30:00.0 +00:00:00"},
        {"2025-01-15T21:05:07.25+08:00", "2025-01-15 21:05:07.25 +08:00:00"},
        {"2025-01-15t00:00:00.123456789-05:30", "2025-01-15 0:00:00.123456789 -05:30:00"},
        {"2024-02-29T12:00:00.500z", "2024-02-29 12:00:00.5 +00:00:00"},
        {"2025-01-15 09:30:00-00:00", "2025-01-15 9:30:00.0 +00:00:00"},
    };
    for (const auto& c : cases) {
        auto formatted = format_published_at(c.in);
        ASSERT_TRUE(formatted) << c.in << ": " << formatted.error();
        EXPECT_EQ(*formatted, c.out);
    }
    // These fail on a missing time, a day or month that does not exist, hour 24, a missing offset,
    // an empty fraction, text after the end and a tenth fraction digit. Nine digits are accepted
    // above.
    for (const char* bad :
         {"2025-01-15", "2025-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-15T24:00:00Z", "2025-01-15T09:30:00",
          "2025-01-15T09:30:00.Z", "2025-01-15T09:30:00Zjunk", "2025-01-15T09:30:00.1234567891Z"})
        EXPECT_FALSE(format_published_at(bad)) << bad;
}

// Builds a reply that did arrive, so the error text stays empty. A request that got no answer is
// written in the tables as a FeedReply with std::nullopt and its error text.
FeedReply feed_reply(int status, std::string body) {
    HttpResponse response;
    response.status = std::uint16_t(status);
    response.body = std::move(body);
    return FeedReply{std::move(response), {}};
}

// The result has two layers: the outer one fails on a bad feed, and the inner optional is empty
// when the feed is fine but offers nothing newer. Tests must check the outer one before looking
// inside.
TEST(UpdateFeed, OfferIsReadStrictly) {
    const std::string key = "a-key";
    const std::string linux_entry = R"("platforms":{"linux-x86_64":{"url":"https://h/p","signature":"c2ln"}})";
    auto offer = read_update_offer(
        feed_reply(200, R"({"version":"2.3.6","notes":"n","pub_date":"2025-01-15T09:30:00Z",)" + linux_entry + "}"),
        "2.3.5", key);
    ASSERT_TRUE(offer) << offer.error();
    ASSERT_TRUE(offer->has_value());
    EXPECT_EQ((*offer)->version, "2.3.6");
    EXPECT_EQ((*offer)->notes, "n");
    EXPECT_EQ((*offer)->published_at, "2025-01-15 9:30:00.0 +00:00:00");
    EXPECT_EQ((*offer)->url, "https://h/p");
    // The signature is handed on as it stands in the feed, still in Base64.
    EXPECT_EQ((*offer)->signature, "c2ln");

    // Not newer: no offer, whatever the platforms say.
    for (const char* body : {R"({"version":"2.3.5"})", R"({"version":"2.3.5-rc.1","platforms":{}})"}) {
        auto none = read_update_offer(feed_reply(200, body), "2.3.5", key);
        ASSERT_TRUE(none) << body << ": " << none.error();
        EXPECT_FALSE(none->has_value()) << body;
    }

    // The first two cases share a body with no platforms and differ in the key, which shows that
    // the absent key is reported before the absent package. A redirect status fails like a server
    // error. A repeated version key or text after the JSON spoils the feed, and a bad pub_date is
    // an error even when the package entry is complete.
    struct Failure {
        FeedReply feed;
        std::string_view key;
        const char* starts_with;
    } failures[] = {
        {feed_reply(200, R"({"version":"2.3.6"})"), "", "This build has no update signing key."},
        {feed_reply(200, R"({"version":"2.3.6"})"), key,
         "The update feed offers version 2.3.6 but no package for linux-x86_64."},
        {feed_reply(500, "{}"), key, "Update feed request failed with status: 500 Internal Server Error"},
        {feed_reply(302, ""), key, "Update feed request failed with status: 302 Found"},
        {FeedReply{std::nullopt, "Could not connect"}, key, "Update feed request failed: Could not connect"},
        {feed_reply(200, "<html>"), key, "Invalid update feed: "},
        {feed_reply(200, R"({"version":"2.3.6"} x)"), key, "Invalid update feed: "},
        {feed_reply(200, R"({"version":"2.3.6","version":"2.3.7"})"), key, "Invalid update feed: "},
        {feed_reply(200, R"({"version":"../../x"})"), key, "Invalid update feed: version '../../x' is not a semantic"},
        {feed_reply(200, R"({"version":"2.3.6","pub_date":"yesterday",)" + linux_entry + "}"), key,
         "Invalid update feed: invalid RFC 3339"},
        {feed_reply(200, R"({"version":"2.3.6","platforms":{"linux-x86_64":{"url":"https://h/p"}}})"), key,
         "Invalid update feed: signature: missing field `signature`"},
    };
    for (const auto& f : failures) {
        auto result = read_update_offer(f.feed, "2.3.5", f.key);
        ASSERT_FALSE(result) << f.starts_with;
        EXPECT_TRUE(result.error().starts_with(f.starts_with)) << result.error();
    }
}

// Unlike the offer, this reader has no error result: a value it cannot use means no minimum. The
// spaces in " 2.3.6 " are kept, since the comparison trims them later, and the invalid version
// beside it does not matter. The minimum repeated with the same value is still dropped, and so is
// one in a body with trailing text or a status of 302 or 500.
TEST(UpdateFeed, MinimumIsReadLenientlyAndKeptAsGiven) {
    struct Case {
        FeedReply feed;
        std::optional<std::string> minimum;
    } cases[] = {
        {feed_reply(200, R"({"minimumSupportedVersion":" 2.3.6 ","version":"x"})"), " 2.3.6 "},
        {feed_reply(200, R"({"minimumSupportedVersion":null})"), std::nullopt},
        {feed_reply(200, R"({"minimumSupportedVersion":5})"), std::nullopt},
        {feed_reply(200, R"({"minimumSupportedVersion":"2.3.6","minimumSupportedVersion":"2.3.6"})"), std::nullopt},
        // A key repeated elsewhere leaves the minimum in place.
        {feed_reply(200, R"({"minimumSupportedVersion":"2.3.6","notes":"a","notes":"b"})"), "2.3.6"},
        {feed_reply(200, R"({"platforms":{"x":1,"x":2},"minimumSupportedVersion":"2.3.6"})"), "2.3.6"},
        {feed_reply(200, R"({"minimumSupportedVersion":"2.3.6"} trailing)"), std::nullopt},
        {feed_reply(500, R"({"minimumSupportedVersion":"2.3.6"})"), std::nullopt},
        {feed_reply(302, R"({"minimumSupportedVersion":"2.3.6"})"), std::nullopt},
        {FeedReply{std::nullopt, "down"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_minimum_supported_version(c.feed), c.minimum);
}

// setup_updates and the command registration must come before the call. The dumps are compared as
// text, so the order of the fields and the presence of null ones are part of what is checked.
TEST(UpdateState, IdleJsonAndTheStickyGate) {
    testing::AppHarness h;
    setup_updates(h.app);
    register_commands(h.app, declare_updates_commands);
    auto reply = h.call("get_app_update_state");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.value.dump(),
              R"({"status":"idle","currentVersion":"2.3.5","version":null,"releaseNotes":null,"publishedAt":null,)"
              R"("downloadedBytes":0,"totalBytes":null,"error":null,"updateRequired":false,)"
              R"("minimumSupportedVersion":null,"devSimulation":false,"devSimulationComplete":false})");
    EXPECT_FALSE(update_required(h.app));

    AppUpdateState full = idle_app_update_state(h.app);
    full.status = "downloading";
    full.version = "2.3.6";
    full.release_notes = "Notes \"quoted\"";
    full.published_at = "2025-01-15 9:30:00.0 +00:00:00";
    // This is 2^64 - 1, the largest 64-bit count. A detour through a signed integer or a double
    // would change the digits.
    full.downloaded_bytes = 18446744073709551615ull;
    full.total_bytes = 42;
    full.error = "e";
    full.minimum_supported_version = " 2.3.6 ";
    EXPECT_EQ(app_update_state_json(full).dump(),
              R"({"status":"downloading","currentVersion":"2.3.5","version":"2.3.6","releaseNotes":"Notes \"quoted\"",)"
              R"("publishedAt":"2025-01-15 9:30:00.0 +00:00:00","downloadedBytes":18446744073709551615,)"
              R"("totalBytes":42,"error":"e","updateRequired":false,"minimumSupportedVersion":" 2.3.6 ",)"
              R"("devSimulation":false,"devSimulationComplete":false})");

    // The gate only closes: once a published state has update_required set, later states cannot
    // clear it. The second publish passes an idle state with the flag false, yet both the snapshot
    // and the second event carry true.
    AppUpdateState required = idle_app_update_state(h.app);
    required.update_required = true;
    publish_app_update_state(h.app, required);
    EXPECT_TRUE(update_required(h.app));
    // A later state without the flag is stored and emitted with it.
    publish_app_update_state(h.app, idle_app_update_state(h.app));
    EXPECT_TRUE(app_update_state_snapshot(h.app).update_required);
    auto events = h.shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().name, "app-update-state");
    EXPECT_EQ(events.back().payload["updateRequired"], true);

    auto dismissed = h.call("dismiss_dev_update_simulation");
    EXPECT_FALSE(dismissed.ok);
    EXPECT_EQ(dismissed.value, "Dev update simulation dismiss is only available in debug builds.");
    // The refused command publishes no state, so the count is still the two events from above.
    EXPECT_EQ(h.shell.events().size(), 2u);
}

// A file and a subdirectory are planted before setup_updates runs, so the clearing has to handle
// both. The directory itself must exist afterwards.
TEST(UpdateState, EveryStartBeginsWithAnEmptyUpdatesDirectory) {
    testing::AppHarness h;
    auto dir = h.home.cache_dir() / "updates";
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "tovalin-2.3.6.bin") << "old";
    setup_updates(h.app);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(UpdateState, OnlyABuildThatAllowsOverridesTakesTheFeedAndKeyFromTheEnvironment) {
    testing::AppHarness h;
    struct Case {
        bool allowed;
        const char* feed;
        const char* expected_feed;  // nullptr: the compiled-in feed
        const char* expected_key;   // nullptr: the compiled-in key
    };
    // Feed and key are decided separately. When overrides are not allowed, both variables are set
    // and both are ignored; when they are, a refused feed falls back to the compiled-in one
    // without taking the key with it.
    const Case cases[] = {
        {false, "http://127.0.0.1:9/download/desktop/latest.json", nullptr, nullptr},
        {true, "http://127.0.0.1:9/download/desktop/latest.json", "http://127.0.0.1:9/download/desktop/latest.json",
         "b3ZlcnJpZGU="},
        // Only a loopback feed is taken; the key still is.
        {true, "https://feed.example/latest.json", nullptr, "b3ZlcnJpZGU="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.feed) + (c.allowed ? " allowed" : " not allowed"));
        // The lookup is passed in as a function, so the test leaves the real process environment
        // alone. A null pointer stands for a variable that is not set.
        auto env = [&](const char* name) -> const char* {
            if (std::string_view(name) == "TOVALIN_UPDATE_FEED") return c.feed;
            if (std::string_view(name) == "TOVALIN_UPDATE_PUBKEY") return "b3ZlcnJpZGU=";
            return nullptr;
        };
        auto config = compiled_update_config(h.app, c.allowed, env);
        EXPECT_EQ(config.feed_url, c.expected_feed ? c.expected_feed : h.context.updater.endpoints.at(0));
        EXPECT_EQ(config.pubkey, c.expected_key ? c.expected_key : h.context.updater.pubkey);
    }
}

// The key passed to verify_minisign is the Base64 form of the whole public key file, comment line
// included, and the signature is the text of the .minisig file. Both signature kinds must pass:
// the prehashed one, made over a hash of the data, and the legacy one, made over the data itself.
TEST(Minisign, VerifiesSignaturesMadeByTheTool) {
    const std::string data = fixture("package.bin");
    const std::string key = base64(fixture("key.pub"));
    // A fixture that could not be read would give length 0, so this stops the test before the
    // verification failures below could pass for the wrong reason.
    ASSERT_EQ(key.size(), 152u);
    const std::string prehashed = fixture("package.bin.minisig");
    const std::string legacy = fixture("package.bin.legacy.minisig");
    EXPECT_TRUE(verify_minisign(key, prehashed, data));
    EXPECT_TRUE(verify_minisign(key, legacy, data));

    auto replace_line = [](std::string text, int index, const std::string& line) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        lines.at(std::size_t(index)) = line;
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    };
    auto line = [](const std::string& text, int index) {
        std::istringstream in(text);
        std::string l;
        for (int i = 0; i <= index; ++i) std::getline(in, l);
        return l;
    };
    // The first two bytes of the decoded signature name the algorithm. Swapping just these keeps
    // the length, the key id and the signature bytes, so the outcome depends on the tag alone.
    auto with_algorithm = [&](const std::string& sig, const char* algorithm) {
        auto raw = decode_base64(line(sig, 1)).value();
        raw.replace(0, 2, algorithm);
        return replace_line(sig, 1, base64(raw));
    };
    std::string tampered = data;
    // One bit flips and the length stays the same, so nothing but the cryptographic check can
    // notice.
    tampered[3] ^= 1;
    std::string other_pub = fixture("other.pub");
    std::string key_not_ed = decode_base64(line(other_pub, 1)).value();
    key_not_ed.replace(0, 2, "Xx");
    std::string bad_key_file = line(other_pub, 0) + "\n" + base64(key_not_ed) + "\n";

    // Each case names the exact error expected, so a check that fires too early or too late is
    // caught as well. The edited trusted comment fails because the global signature covers it. The
    // relabelled legacy signature has a known tag, but it was made over the data and not over its
    // hash, so it fails at the verification itself.
    struct Case {
        const char* name;
        std::string key, signature, data;
        std::string_view error;
    } cases[] = {
        {"tampered byte, prehashed", key, prehashed, tampered, kMinisignVerifyFailed},
        {"tampered byte, legacy", key, legacy, tampered, kMinisignVerifyFailed},
        {"tampered trusted comment", key, replace_line(prehashed, 2, "trusted comment: fixture prehashed!"), data,
         kMinisignVerifyFailed},
        {"other key", base64(other_pub), prehashed, data, kMinisignOtherKey},
        {"signed by the other key", key, fixture("package.bin.other.minisig"), data, kMinisignOtherKey},
        {"bad Base64 in the signature", key, replace_line(prehashed, 1, "RUS5C6+Jo5Yq5OSI!!"), data,
         kMinisignBadEncoding},
        {"missing global signature", key, replace_line(prehashed, 3, ""), data, kMinisignBadEncoding},
        {"truncated file", key, line(prehashed, 0) + "\n" + line(prehashed, 1) + "\n", data, kMinisignBadEncoding},
        {"bad Base64 key", "not base64!", prehashed, data, kMinisignBadEncoding},
        {"key not Ed", base64(bad_key_file), prehashed, data, kMinisignUnexpectedAlgorithm},
        {"unknown algorithm", key, with_algorithm(prehashed, "Xy"), data, kMinisignUnsupportedAlgorithm},
        {"legacy relabelled as prehashed", key, with_algorithm(legacy, "ED"), data, kMinisignVerifyFailed},
    };
    for (const auto& c : cases) {
        auto result = verify_minisign(c.key, c.signature, c.data);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

// The good inputs cover tails of one, two and three bytes. The bad ones have a length that is not
// a multiple of four, too much padding, data after padding, a character outside the alphabet, and
// padding at the front.
TEST(Minisign, Base64Decoding) {
    EXPECT_EQ(decode_base64("").value(), "");
    EXPECT_EQ(decode_base64("Zg==").value(), "f");
    EXPECT_EQ(decode_base64("Zm8=").value(), "fo");
    EXPECT_EQ(decode_base64("Zm9v").value(), "foo");
    for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=Zm9"}) EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace tovalin
