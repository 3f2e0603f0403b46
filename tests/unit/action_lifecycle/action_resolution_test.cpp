// Where an attempt's playable comes from, and whether a catalog action may be taught: the order
// of preference over the record, the row, the pet list and the files, and the catalog check.
#include <gtest/gtest.h>

#include <fstream>

#include "action_lifecycle/resolution.hpp"
#include "local_clips/sources.hpp"
#include "pet_library/catalog_actions.hpp"
#include "pet_library/library_state.hpp"
#include "support/action_test_env.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

// Each helper fills one of the places a playable can come from: the row, the pet list or the
// files. A case can so set up exactly the sources it wants to compete.
struct Resolution : test::ActionTestApp {
    // The columns and values go into the SQL as they are, so a text value must bring its own
    // quotes and NULL is passed bare.
    void row(const std::string& key, const std::string& columns, const std::string& values) {
        auto done =
            run_sql("INSERT INTO pet_action (pet_id, action_key, " + columns +
                    ", created_at_ms, updated_at_ms) VALUES ('" + pet + "', '" + key + "', " + values + ", 1, 1)");
        ASSERT_TRUE(done) << done.error();
    }
    // The "lick_paw" entry comes first with another URL, so a lookup that took the first action
    // would show "other.mp4". The spaces around "tease" mean that the listed key has to be trimmed
    // before it matches.
    void listed(std::optional<std::string> zip, std::string raw = "https://cdn/listed.mp4") {
        PetListEntry entry;
        entry.id = pet;
        entry.actions = {{"lick_paw", "https://cdn/other.mp4", std::nullopt}, {" tease ", std::move(raw), zip}};
        pet_library(*app).store_public(PublicPetPack::free, {entry});
    }
    // The length of 16 is needed because the bytes start with a zero: without it the string would
    // end at once and the file would be empty. The literal is split after \x18 because the "f"
    // that follows is itself a hex digit.
    void cached_file(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(
            "\0\0\0\x18"
            "ftypisom\0\0\0\0",
            16);
    }
    // "{source url}|{task id}|{source}" ("-" for none), or "error {text}".
    std::string resolve(const std::string& key, bool force_new = false,
                        std::optional<std::string> task_id = std::nullopt) {
        // Apart from the task id the record is fresh, so a result can only come from that id, the
        // row, the list or the files.
        auto record = fresh_action_runtime(pet, key);
        record.task_id = std::move(task_id);
        auto r = resolve_action_source(*app, pet, key, force_new, record);
        if (!r) return "error " + r.error();
        return r->source_url.value_or("-") + "|" + r->task_id.value_or("-") + "|" + std::string(source_name(r->source));
    }
};

// Every case puts the winning source beside weaker ones where it can, so the expected text shows
// which one was preferred and whether its URL or task id was kept.
TEST_F(Resolution, OrderOfPreference) {
    struct Case {
        const char* name;
        std::function<void(Resolution&)> prepare;
        std::optional<std::string> task_id;
        std::string expected;
    };
    const std::string task = "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f";
    Case cases[] = {
        {"nothing", [](Resolution&) {}, std::nullopt, "-|-|cloud"},
        {"stored playable ZIP, trimmed",
         [](Resolution& t) {
             // Three URLs compete here: the stored ZIP wins over the stored raw URL and over the
             // listed one, and loses its outer spaces.
             t.row("tease", "playable_zip_url, raw_url", "' https://cdn/t.zip ', 'https://cdn/raw.mp4'");
             t.listed("https://cdn/listed.zip");
         },
         std::nullopt, "https://cdn/t.zip|-|playable_zip"},
        {"blank stored ZIP: the listed one",
         [](Resolution& t) {
             // A value of spaces only counts as none, so the search goes on to the list, where the
             // ZIP in turn comes before the raw URL of the same entry.
             t.row("tease", "playable_zip_url", "'   '");
             t.listed(" https://cdn/listed.zip ");
         },
         std::nullopt, "https://cdn/listed.zip|-|playable_zip"},
        {"stored raw URL before the listed one",
         [](Resolution& t) {
             t.row("tease", "raw_url", "' https://cdn/raw.mp4 '");
             t.listed(std::nullopt);
         },
         std::nullopt, "https://cdn/raw.mp4|-|raw_url"},
        {"listed raw URL", [](Resolution& t) { t.listed(std::string("  ")); }, std::nullopt,
         "https://cdn/listed.mp4|-|raw_url"},
        {"the clip's raw video without a URL", [](Resolution& t) { t.cached_file(t.pet_directory() / "tease.mp4"); },
         std::nullopt, "-|-|local_file"},
        {"a URL's cached source before the URL",
         [](Resolution& t) {
             // The source cache path is derived from the URL, so a file there belongs to that URL.
             // The source becomes local_file, yet the URL stays in the result.
             t.listed(std::nullopt);
             t.cached_file(t.pet_directory() / "tease.mp4");
             t.cached_file(
                 *source_cache_path(t.pet_directory(), "tease", std::nullopt, "https://cdn/listed.mp4", false));
         },
         std::nullopt, "https://cdn/listed.mp4|-|local_file"},
        {"with a URL the raw video is not its cache",
         [](Resolution& t) {
             // The same set-up as the case before, less the file at the cache path: "tease.mp4"
             // carries no link to the URL and is not used in its place.
             t.listed(std::nullopt);
             t.cached_file(t.pet_directory() / "tease.mp4");
         },
         std::nullopt, "https://cdn/listed.mp4|-|raw_url"},
        {"the record's task passes over every URL",
         [](Resolution& t) {
             // A task id on the record outranks the stored ZIP and the raw video: the result
             // carries the task and no URL.
             t.row("tease", "playable_zip_url", "'https://cdn/t.zip'");
             t.cached_file(t.pet_directory() / "tease.mp4");
         },
         task, "-|" + task + "|cloud"},
        {"the task's cached source",
         [&](Resolution& t) {
             t.cached_file(*source_cache_path(t.pet_directory(), "tease", task, std::nullopt, false));
         },
         task, "-|" + task + "|local_file"},
        {"a key neither basic nor catalog", [](Resolution&) {}, std::nullopt, "error Invalid action key: Tease"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Row, list and files are all emptied first, as a source left by an earlier case could win
        // over the one under test.
        ASSERT_TRUE(run_sql("DELETE FROM pet_action"));
        pet_library(*app).store_public(PublicPetPack::free, {});
        fs::remove_all(pet_directory());
        c.prepare(*this);
        // Only the last case uses the capital letter, which makes the key invalid; the others
        // share the valid "tease".
        std::string key = std::string(c.name) == "a key neither basic nor catalog" ? "Tease" : "tease";
        EXPECT_EQ(resolve(key, false, c.task_id), c.expected);
        // Force new looks at nothing, whatever the key.
        EXPECT_EQ(resolve(key, true, c.task_id), "-|-|cloud");
    }
    // A key that looks like a path gives no error either, since with force new the key is not
    // checked here.
    EXPECT_EQ(resolve("../x", true), "-|-|cloud");
}

// A bad key or pet id is an error, while a clip that is not there is a success holding an empty
// value. Callers have to test both levels.
TEST_F(Resolution, ClipManifestLookup) {
    EXPECT_EQ(read_action_clip_manifest(*app, pet, "../x").error(), "Invalid action clip");
    EXPECT_EQ(read_action_clip_manifest(*app, "p-1", "tease").error(), "Invalid pet id: p-1");
    auto none = read_action_clip_manifest(*app, pet, "tease");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    test::write_clip(pet_directory(), "tease");
    auto clip = read_action_clip_manifest(*app, pet, "tease");
    ASSERT_TRUE(clip && *clip);
    EXPECT_EQ((*clip)->manifest_path, (pet_directory() / "tease" / "manifest.json").string());
}

// The check refuses only a well-formed key that nothing vouches for. "Not A Key" passes, so a pass
// says nothing about the form of the key; resolving is what reports an invalid one.
TEST_F(Resolution, CatalogKeysMustBeKnown) {
    const std::string unknown = "Action \"wave_paw\" is not in the server catalog for this pet.";
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "tease"));
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "Not A Key"));
    EXPECT_EQ(ensure_catalog_action_known(*app, pet, "wave_paw").error(), unknown);

    CatalogActionDefinition wave;
    wave.key = "wave_paw";
    // The cached catalog is stored with the account generation of the moment, and it counts only
    // while that generation is still the current one.
    catalog_actions_cache(*app).store({pet, account->account_generation(), {wave}, 1});
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "wave_paw"));
    // A cached catalog vouches just for the keys it lists, here "wave_paw" alone.
    EXPECT_EQ(ensure_catalog_action_known(*app, pet, "chase_tail").error(),
              "Action \"chase_tail\" is not in the server catalog for this pet.");
    // Another account's catalog does not count.
    account->bump_generation();
    EXPECT_EQ(ensure_catalog_action_known(*app, pet, "wave_paw").error(), unknown);

    // A row, a raw URL or an installed clip of the key still do.
    row("wave_paw", "raw_url", "NULL");
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "wave_paw"));
    row("chase_tail", "raw_url", "'https://cdn/c.mp4'");
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "chase_tail"));
    // This key has no row and is in no list, so the clip on disk alone makes it known.
    test::write_clip(pet_directory(), "spin_round");
    EXPECT_TRUE(ensure_catalog_action_known(*app, pet, "spin_round"));
}

}  // namespace
}  // namespace tovalin
