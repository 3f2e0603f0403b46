// Adoption: the rows one transaction writes, the id and name rules, the update gate, the pack
// and premium checks, already-local pets, the rollback, the selection, and the local avatar.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "pet_library/avatar_download.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/pet_storage.hpp"
#include "pet_library/runtime_config.hpp"
#include "preferences/preferences.hpp"
#include "support/adoption_test_env.hpp"
#include "support/db_test_env.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

// Adoption is driven here through the app's commands, and its effect is read back from the
// database with SQL. The fixture first fills the free, premium and private lists, because an id
// found in none of them is refused; each test then sets the update gate, the session or the
// entitlement answer, adopts, and compares the reply with the stored rows. Their state at the
// moment of the call decides the outcome, so the order of steps inside a test matters. The last
// tests call the avatar helpers directly on files, URLs and byte strings.
constexpr const char* kFreeCat = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";
constexpr const char* kPremiumCat = "5f4e3d2c-1b0a-4987-8654-3210fedcba98";
constexpr const char* kPrivateCat = "99999999-9999-4999-8999-999999999999";
// Upper case on purpose: the id must be stored and answered as sent, while the pet's directory
// takes the lower-case form.
constexpr const char* kUpperCat = "ABCDEF01-2345-4678-9ABC-DEF012345678";

struct Adoption : test::AdoptionTestApp {
    void SetUp() override {
        test::AdoptionTestApp::SetUp();
        // The actions are out of order and uneven so that one adoption covers several cases: a
        // plain video, a zip alone, a padded URL, and wave_hello with neither, which shows up in
        // neither the batch nor the pet_action rows.
        auto free_cat = listed(kFreeCat, {{"tease", "https://cdn/tease.mp4", std::nullopt},
                                          {"lick_paw", "", "https://cdn/lick_paw.zip"},
                                          {"sit_idle", " https://cdn/sit.mp4 ", std::nullopt},
                                          {"wave_hello", "", std::nullopt}});
        free_cat.display_name = "Miso";
        free_cat.sex = "female";
        free_cat.poses = {{"sit", "https://cdn/sit.png", std::nullopt}};
        auto upper = listed(kUpperCat);
        // The same UUID in braces counts as a separate pet, because ids are compared as text.
        auto braced = listed(std::string("{") + kUpperCat + "}");
        // This id is listed so that its refusal has to come from the id rule and not from a failed
        // list lookup.
        auto hostile = listed("../../x");
        list(PublicPetPack::free, {free_cat, upper, braced, hostile});
        list(PublicPetPack::premium, {listed(kPremiumCat)});
        list_private({listed(kPrivateCat)});
    }
    // Takes the error text out of a command reply. The expectation does not stop the test, so an
    // unexpected success comes back as dumped JSON and the caller's comparison fails on it too.
    std::string error_of(const std::pair<bool, Json>& reply) {
        EXPECT_FALSE(reply.first) << reply.second.dump();
        return reply.second.is_string() ? reply.second.get<std::string>() : reply.second.dump();
    }
    // Adds up the places an adoption writes to, so a zero shows that not one of them kept a row.
    // app_state is filtered by key prefix to leave its unrelated rows out of the sum.
    std::size_t written_rows() {
        return count("pet") + count("pet_runtime") + count("pet_action") +
               count("app_state", "key LIKE 'adoption-basics-batch:%'");
    }
};

TEST_F(Adoption, FreePetSignedOutGetsItsRowsInOneGo) {
    EXPECT_EQ(call("pet_needs_adoption", {{"petId", kFreeCat}}).second, Json(true));
    auto [ok, reply] = adopt(kFreeCat);
    ASSERT_TRUE(ok) << reply.dump();

    // Checks the member order as well as the count: sorted members would put basicsBatch ahead of
    // petId.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply.begin().key(), "petId");
    EXPECT_EQ(reply["petId"], kFreeCat);
    const Json& batch = reply["basicsBatch"];
    EXPECT_EQ(batch["clipKeys"], Json({"sit_idle", "lick_paw", "tease"}));  // the basics order
    EXPECT_EQ(batch["itemResults"], Json({{"lick_paw", "pending"}, {"sit_idle", "pending"}, {"tease", "pending"}}));
    EXPECT_EQ(batch["status"], "active");
    EXPECT_EQ(batch["currentClipKey"], Json(nullptr));
    EXPECT_EQ(batch["petId"], kFreeCat);
    // 36 characters is the length of a UUID written with its four hyphens.
    EXPECT_EQ(batch["batchId"].get<std::string>().size(), 36u);
    // Reading the batch back proves that the reply shows what was stored.
    EXPECT_EQ(call("get_adoption_basics_batch", {{"petId", kFreeCat}}).second, batch);

    // Joins the columns into one string so that a single comparison covers the row. In SQLite, ||
    // with a NULL operand gives NULL, so avatar_url needs its coalesce or the whole result would
    // be lost. The closing 1 means that both timestamps are equal on a new row.
    EXPECT_EQ(col("name || '|' || species || '|' || breed || '|' || sex || '|' || status || '|' || is_public || '|' || "
                  "default_action_id || '|' || coalesce(avatar_url, '<null>') || '|' || (created_at = updated_at)",
                  kFreeCat),
              "Miso|cat|tabby|female|adopted|0|sit_idle|<null>|1");
    auto config = Json::parse(col("pet_config", kFreeCat));
    EXPECT_EQ(config["desktop"]["source"], "pet-list");
    EXPECT_EQ(config["desktop"]["poses"][0]["poseKey"], "sit");
    // 64 characters is a SHA-256 digest in hex; the package version is a fingerprint of the list's
    // actions.
    EXPECT_EQ(config["desktop"]["packageVersion"].get<std::string>().size(), 64u);
    EXPECT_EQ(config["desktop"]["avatarPath"], Json(nullptr));
    EXPECT_EQ(col("screen_color", kFreeCat), "green");
    // The ".0" endings appear because SQLite keeps these columns as REAL and turns them to text
    // that way.
    EXPECT_EQ(sql_value("SELECT default_position_x || ',' || hitbox_width FROM pet_runtime WHERE pet_id = '" +
                        std::string(kFreeCat) + "'"),
              "120.0,256.0");
    // The inner ORDER BY fixes the order in which group_concat meets the rows. The padded sit_idle
    // URL is stored trimmed, and coalesce makes a NULL and an empty URL read alike, so lick_paw
    // shows nothing before its bar.
    EXPECT_EQ(sql_value("SELECT group_concat(action_key || '=' || coalesce(raw_url, '') || '|' || "
                        "coalesce(playable_zip_url, ''), ' ') FROM (SELECT * FROM pet_action ORDER BY action_key)"),
              "lick_paw=|https://cdn/lick_paw.zip sit_idle=https://cdn/sit.mp4| tease=https://cdn/tease.mp4|");
    EXPECT_EQ(call("pet_needs_adoption", {{"petId", kFreeCat}}).second, Json(false));
    EXPECT_TRUE(entitlements->calls().empty());
}

// The answer is true for an id that is listed and not yet local, after trimming. kPrivateCat is
// listed too, but its row already exists, so it gives false. The id's form is not judged here:
// "../../x" is listed and gives true, although adopting it is refused.
TEST_F(Adoption, NeedsAdoptionAnswers) {
    insert_pet(kPrivateCat, "Mine");
    const std::pair<std::string, bool> cases[] = {
        {"", false},          {"  ", false},     {kFreeCat, true},        {std::string(" ") + kFreeCat, true},
        {kPrivateCat, false}, {"../../x", true}, {"unlisted-pet", false},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(call("pet_needs_adoption", {{"petId", id}}).second, expected) << id;
}

TEST_F(Adoption, IdAndNameAreKeptAsSentTrimmed) {
    // The trimming has to cover the no-break space U+00A0 as well as ASCII blanks.
    auto [ok, reply] = adopt(std::string(" \t") + kFreeCat + "\u00a0", "  Biscuit  ");
    ASSERT_TRUE(ok) << reply.dump();
    EXPECT_EQ(reply["petId"], kFreeCat);
    EXPECT_EQ(col("name", kFreeCat), "Biscuit");

    for (const std::string& id : {std::string(kUpperCat), std::string("{") + kUpperCat + "}"}) {
        auto [good, value] = adopt(id, "   ");
        ASSERT_TRUE(good) << value.dump();
        EXPECT_EQ(value["petId"], id);
        EXPECT_EQ(col("name", id), "Listed");            // a blank name keeps the list's
        EXPECT_EQ(value["basicsBatch"], Json(nullptr));  // nothing to learn from
    }
    // Three rows: kFreeCat, the upper-case id and the braced id, each kept under its own text.
    // Just the first had actions to build a batch from.
    EXPECT_EQ(count("pet"), 3u);
    EXPECT_EQ(count("app_state", "key LIKE 'adoption-basics-batch:%'"), 1u);
}

TEST_F(Adoption, RefusalsBeforeTheTransactionWriteNothing) {
    // "../../x" is in the free list, so getting the id error for it shows that the form of the id
    // is checked before the list is searched. The well-formed but unlisted UUID below gets the
    // other message.
    const std::string hostile[] = {"../../x", "a/b", std::string(kFreeCat) + "/..", "not-a-uuid", ""};
    for (const auto& id : hostile) EXPECT_EQ(error_of(adopt(id)), "Invalid pet id") << id;
    EXPECT_EQ(error_of(adopt("11111111-2222-4333-8444-555555555555")), kPetNotInLibraryText);

    // With the gate closed, a good id and a hostile one get the same answer, which places the gate
    // ahead of the id check. It is opened again because the remaining case has to get past it.
    gate->required = true;
    EXPECT_EQ(error_of(adopt(kFreeCat)), "Tovalin must be updated before you can use this feature.");
    EXPECT_EQ(error_of(adopt("../../x")), "Tovalin must be updated before you can use this feature.");
    gate->required = false;

    auto odd = listed("12121212-3434-4565-8787-909090909090");
    list(PublicPetPack::free, {odd});
    // Storing the entry again without tagging it leaves its pack undecided. Such a pet is refused
    // and not treated as free, and the refusal names the pack although nobody is signed in.
    pet_library(*app).store_public(PublicPetPack::free, {odd});  // no pack tag
    EXPECT_EQ(error_of(adopt("12121212-3434-4565-8787-909090909090")), "premium_adopt:unknown_pack");
    EXPECT_EQ(written_rows(), 0u);
}

TEST_F(Adoption, HostileIdsLeaveTheDataDirectoryAsItWas) {
    // Records each path below the data directory, with its size for a regular file and a slash for
    // anything else. Directory iteration has no defined order, so the list is sorted before it is
    // compared. A rewrite that keeps the size would not show.
    auto snapshot = [this] {
        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(home.data_dir()))
            files.push_back(e.path().string() + (e.is_regular_file() ? ":" + std::to_string(e.file_size()) : "/"));
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto before = snapshot();
    for (const std::string& id : {std::string("../../x"), std::string("a/b"), std::string(kFreeCat) + "/.."}) {
        EXPECT_EQ(error_of(adopt(id)), "Invalid pet id");
        // The command that reads a batch applies the same id rule as adoption does.
        EXPECT_EQ(error_of(call("get_adoption_basics_batch", {{"petId", id}})), "Invalid pet id");
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Adoption, PremiumPackNeedsAFreshEntitlement) {
    // Without a session the refusal comes before any request, so the call log stays empty.
    EXPECT_EQ(error_of(adopt(kPremiumCat)), "premium_adopt:not_signed_in");
    EXPECT_TRUE(entitlements->calls().empty());

    session->sign_in("user-1", "token-1");
    // An error text outweighs the entitlement flag: the third answer says true but carries an HTTP
    // 404, and is still refused as unverified. A failed fetch normally gives verify_failed too;
    // the text "Account changed." alone is mapped to a code of its own.
    const std::pair<Result<PremiumEntitlement>, std::string> refused[] = {
        {PremiumEntitlement{false, std::nullopt}, "premium_adopt:no_entitlement"},
        {PremiumEntitlement{false, "Could not load entitlements (HTTP 500)."}, "premium_adopt:verify_failed"},
        {PremiumEntitlement{true, "Could not load entitlements (HTTP 404)."}, "premium_adopt:verify_failed"},
        {fail("Network error while loading entitlements: refused"), "premium_adopt:verify_failed"},
        {fail("Account changed."), "premium_adopt:account_changed"},
    };
    for (const auto& [answer, expected] : refused) {
        entitlements->set_answer(answer);
        EXPECT_EQ(error_of(adopt(kPremiumCat)), expected);
    }
    EXPECT_EQ(written_rows(), 0u);

    entitlements->set_answer(PremiumEntitlement{true, std::nullopt});
    auto [ok, reply] = adopt(kPremiumCat);
    ASSERT_TRUE(ok) << reply.dump();
    EXPECT_EQ(col("status", kPremiumCat), "adopted");
    // Six calls: five refused answers and one accepted. The signed-out attempt added none.
    EXPECT_EQ(entitlements->calls(), std::vector<bool>(6, true));  // always forced

    // Already local: no check, even signed out.
    session->sign_out();
    ASSERT_TRUE(adopt(kPremiumCat).first);
    EXPECT_EQ(entitlements->calls().size(), 6u);
}

// The session is examined again after the entitlement arrives, so an answer fetched for one
// account cannot be used once that account has signed out.
TEST_F(Adoption, SignOutWhileTheEntitlementIsFetchedRefuses) {
    session->sign_in("user-1", "token-1");
    entitlements->hold();
    std::atomic<bool> done{false};
    auto answer = start("adopt_pet", {{"petId", kPremiumCat}}, done);
    // The sign-out must fall between this wait and the release. Any earlier, and the command could
    // stop at the signed-out check; any later, and it could finish before the session changes.
    entitlements->wait_until_held();
    session->sign_out();
    entitlements->release();
    // The answer may be read only once done is set, because the command fills it while the loop is
    // being pumped.
    pump_until(done);
    EXPECT_EQ(error_of(*answer), "premium_adopt:account_changed");
    EXPECT_EQ(written_rows(), 0u);
}

// The fixture starts signed out, so this also shows that a private pet needs no session once it is
// in the list.
TEST_F(Adoption, PrivatePetAdoptsWithoutACheck) {
    ASSERT_TRUE(adopt(kPrivateCat).first);
    EXPECT_EQ(col("status", kPrivateCat), "adopted");
    EXPECT_TRUE(entitlements->calls().empty());
}

TEST_F(Adoption, AlreadyLocalPetIsRefreshedRenamedAndKeepsItsBatch) {
    auto [ok, first] = adopt(kFreeCat);
    ASSERT_TRUE(ok);
    // Changes one column that a repeated adoption keeps and one that it overwrites: status stays
    // 'installed', while breed returns to the list's 'tabby'.
    sql(std::string("UPDATE pet SET status = 'installed', breed = 'old' WHERE id = '") + kFreeCat + "'");
    auto [again, second] = adopt(kFreeCat, " Renamed ");
    ASSERT_TRUE(again) << second.dump();
    EXPECT_EQ(second["basicsBatch"], first["basicsBatch"]);
    EXPECT_EQ(col("status || '|' || breed || '|' || name", kFreeCat), "installed|tabby|Renamed");
}

// Two sources feed the batch, the list's actions and the rows already recorded. sit_idle drops out
// because it has a playable clip, tease and typing because their URLs are blank; hide_seek
// qualifies by its zip and scratch by its recorded raw_url.
TEST_F(Adoption, BatchSkipsPlayableKeysAndTakesRecordedRawVideos) {
    insert_pet(kPrivateCat, "Mine");
    auto manifest = test::write_clip(home.data_dir() / "pets" / kPrivateCat, "sit_idle");
    sql(
        fmt::format("INSERT INTO pet_action(pet_id, action_key, raw_url, playable_path, created_at_ms, updated_at_ms) "
                    "VALUES ('{0}', 'sit_idle', NULL, '{1}', 1, 1), ('{0}', 'scratch', ' https://cdn/s.mp4 ', NULL, 1, "
                    "1), ('{0}', 'typing', '  ', NULL, 1, 1)",
                    kPrivateCat, manifest.string()));
    const std::vector<DesktopPetListAction> actions = {{"sit_idle", "https://cdn/sit.mp4", std::nullopt},
                                                       {" tease ", "", " "},
                                                       {"hide_seek", "", "https://cdn/hide.zip"}};
    auto batch = app->state<Database>().with_connection(
        [&](sqlite::Connection& conn) { return ensure_adoption_basics_batch(conn, kPrivateCat, actions); });
    // Two layers to check: the result says whether the call worked, the optional inside it whether
    // there was anything to put in a batch.
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(*batch);
    EXPECT_EQ((*batch)->clip_keys, (std::vector<std::string>{"hide_seek", "scratch"}));
    // Stored, and returned unchanged from then on.
    auto again = app->state<Database>().with_connection(
        [&](sqlite::Connection& conn) { return ensure_adoption_basics_batch(conn, kPrivateCat, {}); });
    // The second call passes no actions, so a rebuilt batch would have lost hide_seek. Equality
    // therefore shows that the stored record was returned.
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **batch);
}

// An unreadable batch stops the adoption with the parser's own text, position included, and no pet
// row is left behind. It is not silently replaced by a new batch.
TEST_F(Adoption, DamagedStoredBatchRefusesFirst) {
    sql(std::string("INSERT INTO app_state(key, value, updated_at_ms) VALUES ('adoption-basics-batch:") + kFreeCat +
        "', 'not json', 1)");
    auto error = error_of(adopt(kFreeCat));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    EXPECT_EQ(count("pet"), 0u);
}

TEST_F(Adoption, AFailureInsideTheTransactionRollsEverythingBack) {
    // The trigger aborts each insert into app_state, so the adoption fails at its batch. It is
    // created after the fixture's set-up, which stays unaffected. SQLite's message reaches the
    // caller unchanged.
    sql("CREATE TRIGGER no_batches BEFORE INSERT ON app_state BEGIN SELECT RAISE(ABORT, 'batch refused'); END");
    EXPECT_EQ(error_of(adopt(kFreeCat)), "batch refused");
    EXPECT_EQ(written_rows(), 0u);
}

TEST_F(Adoption, TwoAdoptionsOfOneNewPetRacingLeaveOneAdoption) {
    session->sign_in("user-1", "token-1");
    entitlements->hold();  // both pass step 4 (not local) before either writes
    std::atomic<bool> first_done{false}, second_done{false};
    auto first = start("adopt_pet", {{"petId", kPremiumCat}}, first_done);
    auto second = start("adopt_pet", {{"petId", kPremiumCat}, {"name", "Second"}}, second_done);
    // Waiting for two held requests guarantees that both commands are past the local check; with
    // one, the second might find the pet already adopted and succeed.
    entitlements->wait_until_held(2);
    entitlements->release();
    pump_until(first_done);
    pump_until(second_done);
    // Exactly one of the two may succeed. The loser fails on the table's UNIQUE constraint and
    // leaves no second row.
    ASSERT_NE(first->first, second->first) << first->second.dump() << second->second.dump();
    const auto& failed = first->first ? *second : *first;
    EXPECT_NE(failed.second.get<std::string>().find("UNIQUE constraint failed"), std::string::npos) << failed.second;
    EXPECT_EQ(count("pet"), 1u);
    EXPECT_EQ(count("pet_runtime"), 1u);
    // The name identifies the winner: the first call sent none and gets the list's, the second
    // sent its own.
    EXPECT_EQ(col("name", kPremiumCat), first->first ? "Listed" : "Second");
}

TEST_F(Adoption, AdoptingTheActivePetReappliesTheSelection) {
    // Preferences accept an active pet that is not local yet. Adopting some other pet must leave
    // the selection alone; adopting this one announces it once, with the active id unchanged.
    ASSERT_TRUE(apply_preferences_patch(*app, {{"activePetId", kPrivateCat}}));
    ASSERT_TRUE(adopt(kFreeCat).first);
    EXPECT_EQ(count_events("pet-selection-changed"), 0u);

    ASSERT_TRUE(adopt(kPrivateCat).first);
    EXPECT_EQ(count_events("pet-selection-changed"), 1u);
    EXPECT_EQ(load_preferences_snapshot(*app)->active_pet_id, kPrivateCat);
}

TEST_F(Adoption, AvatarAlreadyInThePetDirectoryIsRecordedWithoutARequest) {
    auto upper = listed(kUpperCat);
    upper.avatar_url = "http://127.0.0.1:9/cat.png";  // never reached
    list(PublicPetPack::free, {upper});
    auto dir = pet_dir(home.data_dir(), kUpperCat);
    ASSERT_TRUE(dir);
    fs::create_directories(*dir);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // adoption looks for it. A .jpg is found although the listed URL ends in .png.
    std::ofstream(*dir / "avatar.jpg") << "\xFF\xD8\xFF jpeg";

    ASSERT_TRUE(adopt(kUpperCat).first);
    EXPECT_EQ(dir->filename(), "abcdef01-2345-4678-9abc-def012345678");
    // The listed URL is not copied into the row. The local file's full path goes into pet_config,
    // and the runtime config gives just the file name as thumbnail.
    EXPECT_EQ(col("avatar_url", kUpperCat), "<null>");
    EXPECT_EQ(Json::parse(col("pet_config", kUpperCat))["desktop"]["avatarPath"], (*dir / "avatar.jpg").string());
    auto runtime = read_pet_runtime_config(*app, kUpperCat);
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->thumbnail, "avatar.jpg");
}

TEST(AvatarFiles, LocalAvatarIsARegularFileNamedSo) {
    tovalin::testing::TempHome home;
    auto dir = home.root() / "pet";
    EXPECT_EQ(find_local_avatar_file(dir), std::nullopt);  // no directory
    fs::create_directories(dir / "avatar.png");            // a directory named so
    // Neither a leftover partial download nor a name without an extension may pass for an avatar.
    // The directory avatar.png stays in place for the whole test and is skipped each time.
    std::ofstream(dir / ".avatar-download-1234") << "partial";
    std::ofstream(dir / "avatar") << "no dot";
    EXPECT_EQ(find_local_avatar_file(dir), std::nullopt);
    std::ofstream(dir / "avatar.gif") << "GIF89a";
    EXPECT_EQ(find_local_avatar_file(dir), dir / "avatar.gif");
    // Each added file takes over from the one before it: webp from gif, then jpg from webp.
    std::ofstream(dir / "avatar.webp") << "RIFF";
    EXPECT_EQ(find_local_avatar_file(dir), dir / "avatar.webp");
    std::ofstream(dir / "avatar.jpg") << "jpeg";
    EXPECT_EQ(find_local_avatar_file(dir), dir / "avatar.jpg");
}

TEST(AvatarFiles, ExtensionFromTheUrlsLastPathPart) {
    // The query is cut, case is folded and jpeg becomes jpg, so "photo.JPEG?size=2" gives jpg. A
    // trailing slash is ignored, but a fragment is not cut, so "cat.png#frag" falls back to webp,
    // as do gif and a missing extension.
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn/a/cat.png", "png"},
        {"https://cdn/a/photo.JPEG?size=2", "jpg"},
        {"https://cdn/a/cat.jpg/", "jpg"},
        {" https://cdn/a/cat.WebP ", "webp"},
        {"https://cdn/a/cat", "webp"},
        {"https://cdn/a/cat.png#frag", "webp"},
        {"https://cdn/a/cat.gif", "webp"},
        {"https://cdn/a/..", "webp"},
        {"", "webp"},
    };
    for (const auto& [url, ext] : cases) EXPECT_EQ(avatar_extension_for_url(url), ext) << url;
}

TEST(AvatarFiles, ImageSignatures) {
    // Explicit lengths are needed where the bytes contain NUL, since a string built from a plain
    // literal would end there. Both RIFF samples are 16 bytes and differ in the type at offset 8,
    // so the RIFF prefix alone is not enough to count as an image.
    const std::pair<std::string, bool> cases[] = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", true},
        {"\xFF\xD8\xFF\xE0", true},
        {"GIF87a..", true},
        {"GIF89a..", true},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
        {"<!doctype html><html>", false},
        {"\x89PN", false},
        {"", false},
    };
    for (const auto& [bytes, image] : cases) EXPECT_EQ(has_image_signature(bytes), image) << bytes;
}

TEST(AvatarFiles, TrustedHostsFromTheContentNetworkAndTheEnvironment) {
    auto hosts_with = [](const char* value) {
        // The third member stands in for the environment lookup and returns the test's value
        // whatever name is asked for; nullptr means the variable is unset.
        DownloadTrust trust{"https://tovalin.app", "https://cdn.tovalin.app", [value](const char*) { return value; }};
        return trusted_download_hosts(trust);
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(hosts_with(nullptr), V{"cdn.tovalin.app"});
    // Items are trimmed and empty ones dropped, while their case is kept. The content network's
    // host comes first, and the site's own host is not in the list.
    EXPECT_EQ(hosts_with(" Media.Example ,, img.example ,"), (V{"cdn.tovalin.app", "Media.Example", "img.example"}));
    // A value that is not valid UTF-8 is ignored as a whole, so even its readable part adds no
    // host.
    EXPECT_EQ(hosts_with("bad\xff"), V{"cdn.tovalin.app"});
}

}  // namespace
}  // namespace tovalin
