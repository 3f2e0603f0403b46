// Pet list reading rules, the disk cache form, the caches and the merged list, library items
// and their JSON, and the desktop config with its fingerprint.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/fs.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/library_state.hpp"
#include "support/library_test_env.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

using test::pack_item_json;

// Pet lists are followed here from raw text to what the desktop stores: the strict reader, the
// cache files for each pack, the merge of free, premium and private lists, the library items shown
// to the user, and the per-pet config with its fingerprint. Most tests build text or entries in
// memory and call one function. The cache tests share one app's state and data directory, where
// entries are tagged with their pack before being stored. Exact strings are compared wherever
// bytes matter, in files, JSON and the hashed text.
std::string list_of(const std::vector<std::string>& items) {
    std::string out = R"({"pets":[)";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]}";
}

TEST(PetListReading, AcceptsAndRejectsByTheRules) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    // One bad item rejects the whole list, and so does anything but blanks after the closing
    // brace. Nullability is set per member: breed may be null, displayName may not. 1e3 is refused
    // although it equals 1000, because an exponent makes it a floating-point number. The array
    // form gives the 13 members by position, in the order in which the cache file writes them,
    // with publicPack last.
    const Case cases[] = {
        {"minimal item", list_of({pack_item_json("a", "cat")}), true},
        {"no species", list_of({R"({"id":"a"})"}), false},
        {"no id", list_of({R"({"species":"cat"})"}), false},
        {"displayName null", list_of({pack_item_json("a", "cat", R"("displayName":null)")}), false},
        {"breed null", list_of({pack_item_json("a", "cat", R"("breed":null)")}), true},
        {"unknown keys of any value", list_of({pack_item_json("a", "cat", R"("x":[1,2],"y":{"z":1},"w":null)")}), true},
        {"id twice", list_of({R"({"id":"a","species":"cat","id":"b"})"}), false},
        {"createdAtMs fraction", list_of({pack_item_json("a", "cat", R"("createdAtMs":1.5)")}), false},
        {"createdAtMs exponent", list_of({pack_item_json("a", "cat", R"("createdAtMs":1e3)")}), false},
        {"action without actionKey", list_of({pack_item_json("a", "cat", R"("actions":[{"rawVideoUrl":"u"}])")}),
         false},
        {"pose without poseKey", list_of({pack_item_json("a", "cat", R"("poses":[{}])")}), false},
        {"one bad item of two", list_of({pack_item_json("a", "cat"), R"({"id":"b","species":5})"}), false},
        {"trailing value", R"({"pets":[]} {})", false},
        {"trailing blanks", "{\"pets\": []}  \n\t\n", true},
        {"no pets", R"({})", false},
        {"html", "<html>oops</html>", false},
        {"cut off", R"({"pets":[{"id":"a","spec)", false},
        {"array form of an item", list_of({R"(["a","","cat",null,null,null,0,"green",[],[],false,null,null])"}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(read_pet_list_text(c.text).has_value(), c.accepted) << c.what;
}

// Members left out get defaults: empty text for names and URLs, "green" for the screen colour,
// nothing for optional ones. A negative creation time is kept as it is.
TEST(PetListReading, FillsDefaultsAndKeepsValues) {
    auto read = read_pet_list_text(list_of({pack_item_json(
        "a", "cat", R"("createdAtMs":-5,"actions":[{"actionKey":"sit_idle"}],"poses":[{"poseKey":"p"}])")}));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    const auto& e = (*read)[0];
    EXPECT_EQ(e.display_name, "");
    EXPECT_EQ(e.screen_color, "green");
    EXPECT_EQ(e.created_at_ms, -5);
    EXPECT_FALSE(e.breed);
    ASSERT_EQ(e.actions.size(), 1u);
    EXPECT_EQ(e.actions[0].raw_video_url, "");
    EXPECT_FALSE(e.actions[0].playable_zip_url);
    EXPECT_EQ(e.poses[0].raw_image_url, "");
}

// Makes an entry directly, without the reader, so tests can use ids and species with blanks or odd
// case. Whatever is not passed keeps the struct's default.
PetListEntry entry(std::string id, std::string species = "cat") {
    PetListEntry e;
    e.id = std::move(id);
    e.species = std::move(species);
    return e;
}

TEST(PetListIndex, FindTrimsTheQueryButNotTheStoredIds) {
    auto index = index_pet_list_by_id({entry("abc"), entry(" lead"), entry("abc", "dog")});
    // ids keeps one element per entry, duplicates included, so it can be longer than the number of
    // distinct ids that can be looked up.
    EXPECT_EQ(index.ids.size(), 3u);
    ASSERT_TRUE(find_pet_list_entry(index, "  abc\t"));
    EXPECT_EQ(find_pet_list_entry(index, "abc")->species, "dog");  // the later one stays
    EXPECT_FALSE(find_pet_list_entry(index, "lead"));
    // The query is trimmed to "lead" while the stored id keeps its blank, so an entry stored with
    // surrounding blanks cannot be found, even by its exact text.
    EXPECT_FALSE(find_pet_list_entry(index, " lead"));
    EXPECT_FALSE(find_pet_list_entry(PetListIndex{}, "abc"));
}

TEST(PetListSyncError, WireFormAndText) {
    // status belongs to the http kind and is left out of the others, not written as null.
    EXPECT_EQ(PetListSyncError::http(503).wire().dump(), R"({"kind":"http","status":503})");
    EXPECT_EQ(PetListSyncError::network().wire().dump(), R"({"kind":"network"})");
    EXPECT_EQ(PetListSyncError::account_changed().wire().dump(), R"({"kind":"accountChanged"})");
    EXPECT_EQ(PetListSyncError::invalid_response().wire().dump(), R"({"kind":"invalidResponse"})");
    EXPECT_EQ(PetListSyncError::http(404).text(), "HTTP 404");
}

using PetListCaches = test::LibraryTestApp;

// The input claims to be private and from the free pack; tagging it as premium overrides both
// claims. The file then leaves publicPack out, so the pack is known from the file's name alone and
// is put back on reading.
TEST_F(PetListCaches, CacheFileRoundTripIsExactAndRetagged) {
    auto read = read_pet_list_text(list_of({
        pack_item_json(
            "p1", "dog",
            R"("displayName":"Rex \"R\"","breed":"shiba-inu","createdAtMs":-3,"screenColor":"blue",)"
            R"("actions":[{"actionKey":"sit_idle","rawVideoUrl":"https://c/a.mp4","playableZipUrl":"https://c/a.zip"}],)"
            R"("poses":[{"poseKey":"sit","rawImageUrl":"r","transparentUrl":null}],)"
            R"("isPrivate":true,"source":"private","publicPack":"free")"),
    }));
    ASSERT_TRUE(read);
    tag_public_pet_list_entries(*read, PublicPetPack::premium);
    write_pet_list_cache_file(*app, PublicPetPack::premium, *read);

    auto bytes = read_file(home.data_dir() / "public-pets-premium-pack-cache.json");
    ASSERT_TRUE(bytes);
    // Compared byte for byte, which fixes the member order, the nulls that are written out and the
    // absence of a trailing newline.
    EXPECT_EQ(*bytes,
              R"({"pets":[{"id":"p1","displayName":"Rex \"R\"","species":"dog","breed":"shiba-inu","sex":null,)"
              R"("avatarUrl":null,"createdAtMs":-3,"screenColor":"blue","actions":[{"actionKey":"sit_idle",)"
              R"("rawVideoUrl":"https://c/a.mp4","playableZipUrl":"https://c/a.zip"}],"poses":[{"poseKey":"sit",)"
              R"("rawImageUrl":"r","transparentUrl":null}],"isPrivate":false,"source":"public"}]})");

    auto back = read_pet_list_cache_file(*app, PublicPetPack::premium);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *read);
    EXPECT_EQ((*back)[0].public_pack, "premium");

    // A missing file and a cut-off one give the same answer, no cached list, so a caller needs no
    // separate handling for damage.
    EXPECT_FALSE(read_pet_list_cache_file(*app, PublicPetPack::free));  // missing
    ASSERT_TRUE(write_file_atomic(home.data_dir() / "public-pets-cache.json", R"({"pets":[{"id":"x")"));
    EXPECT_FALSE(read_pet_list_cache_file(*app, PublicPetPack::free));  // cut off
}

TEST_F(PetListCaches, StartUpLoadCountsOnlyListsWithEntries) {
    EXPECT_FALSE(load_public_pet_list_caches(*app));
    // An empty list is written as a real file, yet loading it counts as having loaded nothing. One
    // list with entries is enough for true.
    write_pet_list_cache_file(*app, PublicPetPack::free, {});
    EXPECT_FALSE(load_public_pet_list_caches(*app));
    EXPECT_TRUE(pet_list_caches_empty(*app));
    write_pet_list_cache_file(*app, PublicPetPack::premium, {entry("p")});
    EXPECT_TRUE(load_public_pet_list_caches(*app));
    EXPECT_FALSE(pet_list_caches_empty(*app));
    // The entry was written without a tag and receives its pack while loading.
    EXPECT_EQ(merged_pet_list(*app).at(0).public_pack, "premium");
}

// Premium "b" is dropped because free already has it. Private "c" replaces the premium one at its
// position, the later of the two private entries winning, and "e" has no public counterpart, so it
// goes to the end.
TEST_F(PetListCaches, MergeKeepsFreeFirstAndOverlaysPrivateInPlace) {
    auto& state = pet_library(*app);
    auto named = [](std::string id, std::string name) {
        auto e = entry(std::move(id));
        e.display_name = std::move(name);
        return e;
    };
    std::vector<PetListEntry> free = {named("a", "free-a"), named("b", "free-b"), named("a", "free-a2")};
    std::vector<PetListEntry> premium = {named("b", "prem-b"), named("c", "prem-c"), named("d", "prem-d")};
    std::vector<PetListEntry> priv = {named("e", "priv-e"), named("c", "priv-c1"), named("c", "priv-c2")};
    tag_public_pet_list_entries(free, PublicPetPack::free);
    tag_public_pet_list_entries(premium, PublicPetPack::premium);
    tag_private_pet_list_entries(priv);
    state.store_public(PublicPetPack::free, free);
    state.store_public(PublicPetPack::premium, premium);
    state.store_private(priv);

    std::vector<std::string> names;
    for (const auto& e : merged_pet_list(*app)) names.push_back(e.display_name);
    // The free index keeps the later "a" (index rule); the public merge keeps the free "b".
    EXPECT_EQ(names, (std::vector<std::string>{"free-a2", "free-b", "priv-c2", "prem-d", "priv-e"}));

    EXPECT_TRUE(pet_is_listed(*app, "e"));
    // Unlike find_pet_list_entry, this check does not trim its argument.
    EXPECT_FALSE(pet_is_listed(*app, " e"));
    clear_private_pet_list_cache(*app);
    // Clearing an already empty private list must do no harm. Four pets remain, a, b, c and d: the
    // premium "c" shows again once nothing overlays it.
    clear_private_pet_list_cache(*app);
    EXPECT_EQ(merged_pet_list(*app).size(), 4u);
    EXPECT_FALSE(pet_is_listed(*app, "e"));
}

// A trimmed display name wins, then the breed, then the species. Breed words are split at hyphens,
// empty parts are dropped, and just the first letter is raised, so "shiba--inu" gives "Shiba Inu".
// Upper-casing can lengthen text: "ßtar" becomes "SStar". A breed of "-" gives an empty name
// without falling through to the species, and a private pet without a display name stays nameless.
TEST(PetLibraryItems, DisplayNames) {
    struct Case {
        std::string display, breed, species;
        bool is_private;
        std::string name;
    };
    const Case cases[] = {
        {"  Tom ", "", "cat", false, "Tom"},
        {" ", "golden-retriever", "dog", false, "Golden Retriever"},
        {"", "shiba--inu", "dog", false, "Shiba Inu"},
        {"", "-", "dog", false, ""},
        {"", "straße-ßtar", "cat", false, "Straße SStar"},
        {"", "", "dog", false, "Dog"},
        {"", "", "Dog", false, "Dog"},
        {"", "", "cat", false, "Cat"},
        {"", "", "ferret", false, "ferret"},
        {"  ", "golden-retriever", "dog", true, ""},
    };
    for (const auto& c : cases) {
        auto e = entry("id", c.species);
        e.display_name = c.display;
        // An empty breed in the table means that none is set, which is not the same as a breed
        // holding an empty string.
        if (!c.breed.empty()) e.breed = c.breed;
        e.is_private = c.is_private;
        EXPECT_EQ(list_entry_display_name(e), c.name) << c.display << "/" << c.breed;
    }
}

TEST(PetLibraryItems, WhoIsShownAndPlayable) {
    auto with_actions = [](std::string species, std::vector<std::string> keys) {
        auto e = entry("x", std::move(species));
        for (auto& k : keys) e.actions.push_back({std::move(k), "", std::nullopt});
        return e;
    };
    // An item needs a non-blank id, a species written exactly as "dog" or "cat", and a public
    // entry. Species is not trimmed or case-folded, so "Dog" and "cat " are left out.
    EXPECT_FALSE(desktop_pet_list_item_from_entry(entry("  ")));
    EXPECT_FALSE(desktop_pet_list_item_from_entry(entry("x", "Dog")));
    EXPECT_FALSE(desktop_pet_list_item_from_entry(entry("x", "cat ")));
    auto priv = entry("x");
    priv.is_private = true;
    EXPECT_FALSE(desktop_pet_list_item_from_entry(priv));

    auto sit = desktop_pet_list_item_from_entry(with_actions("cat", {"sit", "Dance"}));
    ASSERT_TRUE(sit);
    EXPECT_TRUE(sit->playable);
    // "sit" passes the catalog key rule; "Dance" fails it on its capital.
    EXPECT_EQ(sit->action_ids, std::vector<std::string>{"sit"});

    auto blank_idle = desktop_pet_list_item_from_entry(with_actions("cat", {"sit_idle "}));
    ASSERT_TRUE(blank_idle);
    // The trailing blank costs the pet its playable flag, because that key is compared exactly,
    // but the action keeps its place in action_ids with the blank included.
    EXPECT_FALSE(blank_idle->playable);
    EXPECT_EQ(blank_idle->action_ids, std::vector<std::string>{"sit_idle "});

    auto mixed = desktop_pet_list_item_from_entry(with_actions("dog", {"typing", "dance_2", "9lives", "typing"}));
    ASSERT_TRUE(mixed);
    // Order and repeats survive the filter; "9lives" goes because a key may not begin with a
    // digit.
    EXPECT_EQ(mixed->action_ids, (std::vector<std::string>{"typing", "dance_2", "typing"}));
}

// Surrounding blanks are removed from id, sex and avatarUrl, and a breed of blanks becomes null.
// The screen colour is set but does not appear in the output.
TEST(PetLibraryItems, JsonGolden) {
    auto e = entry(" p1 ", "dog");
    e.display_name = "Rex";
    e.breed = "  ";
    e.sex = " male ";
    e.avatar_url = " https://c/a.png ";
    e.created_at_ms = -7;
    e.screen_color = "blue";
    e.actions = {{"sit_idle", "https://c/v.mp4", "https://c/z.zip"}, {"lick_paw", "", std::nullopt}};
    e.poses = {{"sit", "https://c/p.png", std::nullopt}};
    std::vector<PetListEntry> list{e};
    tag_public_pet_list_entries(list, PublicPetPack::free);
    // Left untagged on purpose, to show source and publicPack written as null.
    auto bare = entry("p2");
    auto item = desktop_pet_list_item_from_entry(list[0]);
    auto bare_item = desktop_pet_list_item_from_entry(bare);
    ASSERT_TRUE(item && bare_item);
    EXPECT_EQ(
        pet_library_items_json({*item, *bare_item}).dump(),
        R"([{"id":"p1","name":"Rex","species":"dog","breed":null,"sex":"male","isPrivate":false,"playable":true,)"
        R"("avatarUrl":"https://c/a.png","createdAtMs":-7,"actions":[{"actionKey":"sit_idle",)"
        R"("rawVideoUrl":"https://c/v.mp4","playableZipUrl":"https://c/z.zip"},{"actionKey":"lick_paw",)"
        R"("rawVideoUrl":"","playableZipUrl":null}],"actionIds":["sit_idle","lick_paw"],)"
        R"("poses":[{"poseKey":"sit","rawImageUrl":"https://c/p.png","transparentUrl":null}],)"
        R"("source":"public","publicPack":"free"},)"
        R"({"id":"p2","name":"Cat","species":"cat","breed":null,"sex":null,"isPrivate":false,"playable":false,)"
        R"("avatarUrl":null,"createdAtMs":0,"actions":[],"actionIds":[],"poses":[],"source":null,"publicPack":null}])");
}

TEST(PetDesktopConfig, ReadFallsBackToEmpty) {
    // A fault anywhere empties the whole config: with a source of 5, the valid pose next to it is
    // lost too. Callers get the default value and no error.
    const std::optional<std::string> empties[] = {std::nullopt,
                                                  "",
                                                  "null",
                                                  "[]",
                                                  "   ",
                                                  "{",
                                                  R"({"other":1})",
                                                  R"({"desktop":"x"})",
                                                  R"({"desktop":{"source":5,"poses":[{"poseKey":"a"}]}})",
                                                  R"({"desktop":{"poses":[{"rawImageUrl":"r"}]}})"};
    for (const auto& text : empties)
        EXPECT_EQ(read_pet_desktop_config(text), PetDesktopConfig{}) << text.value_or("NULL");

    // Unknown members such as "extra" are ignored, so they do not trigger the fallback.
    auto read = read_pet_desktop_config(
        R"({"desktop":{"source":"pet-list","avatarPath":null,"extra":[1],"poses":[{"poseKey":"a","rawImageUrl":"r"}]}})");
    EXPECT_EQ(read.source, "pet-list");
    EXPECT_FALSE(read.avatar_path);
    ASSERT_EQ(read.poses.size(), 1u);
    EXPECT_EQ(read.poses[0].pose_key, "a");
}

TEST(PetDesktopConfig, MergeKeepsForeignMembersAndSortsKeys) {
    PetDesktopConfig config;
    config.source = "pet-list";
    config.package_version = "v";
    config.avatar_path = "/a.png";
    config.poses = {{"sit", "r", "t"}};
    // Members the config knows are overwritten even when unset, so the old manifestPath becomes
    // null. "keep" and "zeta" are not known to it and survive. Keys are sorted at each level,
    // which is why "a" now precedes "b" inside zeta.
    auto merged =
        merge_pet_desktop_config(R"({"zeta":{"b":1,"a":2},"desktop":{"keep":true,"manifestPath":"/m.json"}})", config);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, R"({"desktop":{"avatarPath":"/a.png","installError":null,"keep":true,"manifestPath":null,)"
                       R"("packageVersion":"v","poses":[{"poseKey":"sit","rawImageUrl":"r","transparentUrl":"t"}],)"
                       R"("source":"pet-list"},"zeta":{"a":2,"b":1}})");

    // A NULL column starts a new object, whereas the stored text "null" is refused below.
    EXPECT_EQ(
        merge_pet_desktop_config(std::nullopt, {}).value(),
        R"({"desktop":{"avatarPath":null,"installError":null,"manifestPath":null,"packageVersion":null,"poses":[],"source":null}})");

    struct Bad {
        std::string text;
        std::string error;
    };
    // Merging is stricter than reading. These texts all read as an empty config, but here they are
    // errors, because writing over them would discard whatever the column held.
    const Bad bad[] = {{"null", "pet_config must be object"},
                       {"[]", "pet_config must be object"},
                       {R"({"desktop":"x"})", "desktop config must be object"},
                       {R"({"desktop":null})", "desktop config must be object"},
                       {"   ", "EOF while parsing a value at line 1 column 3"}};
    for (const auto& b : bad) {
        auto r = merge_pet_desktop_config(b.text, {});
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error(), b.error) << b.text;
    }
}

// Hashes the text with the system's sha256sum, so the expected value does not come from the code
// under test. The command prints the digest and then the file name, and the first 64 characters
// are the digest. The temporary directory must outlive the command, and the stream is closed
// before it runs.
std::string sha256sum_of(const std::string& text) {
    tovalin::testing::TempHome tmp;
    auto file = tmp.root() / "fingerprint.txt";
    std::ofstream(file, std::ios::binary) << text;
    std::string command = "sha256sum " + file.string();
    FILE* pipe = popen(command.c_str(), "r");
    char buf[128] = {};
    std::string out = fgets(buf, sizeof buf, pipe) ? std::string(buf, 64) : "";
    pclose(pipe);
    return out;
}

TEST(PetDesktopConfig, FingerprintMatchesSha256sum) {
    std::vector<DesktopPetListAction> actions = {
        {"tease", "https://c/t.mp4", std::nullopt},   {"sit_idle", "https://c/s.mp4", "https://c/s\u00e9.zip"},
        {"typing", "https://c/ty.mp4", std::nullopt}, {"dance_2", "https://c/d.mp4", std::nullopt},
        {"lick_paw", "q\"\\\n\x01/", std::nullopt},
    };
    // The hashed text is a compact JSON array of key, video and zip, sorted by key. typing and
    // dance_2 are left out. Quotes, backslashes and control characters are escaped, while the
    // slash and the é stay as they are; another escaping style would change the fingerprint of an
    // unchanged list.
    EXPECT_EQ(list_actions_package_version(actions),
              sha256sum_of("[[\"lick_paw\",\"q\\\"\\\\\\n\\u0001/\",null],[\"sit_idle\",\"https://c/s.mp4\","
                           "\"https://c/s\u00e9.zip\"],[\"tease\",\"https://c/t.mp4\",null]]"));
    EXPECT_EQ(list_actions_package_version({}), sha256sum_of("[]"));

    auto reordered = actions;
    std::swap(reordered[0], reordered[1]);
    // Reordering the list must not look like a new package.
    EXPECT_EQ(list_actions_package_version(reordered), list_actions_package_version(actions));
    // Picks tease, sit_idle and lick_paw, the three that count, so adding or removing other
    // actions leaves the version alone.
    auto without_extras = std::vector<DesktopPetListAction>{actions[0], actions[1], actions[4]};
    EXPECT_EQ(list_actions_package_version(without_extras), list_actions_package_version(actions));
}

}  // namespace
}  // namespace tovalin
