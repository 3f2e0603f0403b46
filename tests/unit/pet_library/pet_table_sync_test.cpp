// The pet list synced into the pet table: one transaction, names kept, default actions, avatars,
// new pet_action rows only, and a blocking pet_config that rolls everything back.
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/table_sync.hpp"
#include "support/library_test_env.hpp"

namespace tovalin {
namespace {

constexpr const char* kPet1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPet2 = "22222222-2222-4222-8222-222222222222";

// Tests put a list into the in-memory library state, run the sync, then read the database
// directly. sql_value gives the text NULL for a null column and <no row> when nothing matches, so
// the two outcomes can be told apart.
struct PetTableSync : test::LibraryTestApp {
    // The entries are taken by value, so tagging changes only this copy. It has to come before the
    // store, which moves the entries away.
    void list(std::vector<PetListEntry> entries) {
        tag_public_pet_list_entries(entries, PublicPetPack::free);
        pet_library(*app).store_public(PublicPetPack::free, std::move(entries));
    }
    // Name, species, breed and avatar are all filled in, so a test overrides only the field whose
    // blank or missing case it needs.
    static PetListEntry listed(std::string id, std::vector<DesktopPetListAction> actions = {}) {
        PetListEntry e;
        e.id = std::move(id);
        e.display_name = "Listed";
        e.species = "cat";
        e.breed = "tabby";
        e.avatar_url = "https://cdn/a.png";
        e.actions = std::move(actions);
        return e;
    }
    // Column and id go into the SQL text unchanged, so pass a bare column name and an id without
    // quotes.
    std::string col(const std::string& column, const std::string& id) {
        return sql_value("SELECT " + column + " FROM pet WHERE id = '" + id + "'");
    }
    std::string action(const std::string& id, const std::string& key, const std::string& column) {
        return sql_value("SELECT " + column + " FROM pet_action WHERE pet_id = '" + id + "' AND action_key = '" + key +
                         "'");
    }
};

TEST_F(PetTableSync, UpdatesListedLocalPetsAndKeepsTheirNames) {
    // A local name wins over the listed one but is trimmed to Mochi. The blank name of the second
    // pet counts as missing and takes Listed.
    insert_pet(kPet1, "  Mochi ", 2);
    insert_pet(kPet2, "   ", 1);
    insert_pet("33333333-3333-4333-8333-333333333333", "Unlisted", 3);
    // The second pet's listed avatar is only blanks, which must not replace this value.
    sql("UPDATE pet SET avatar_url = 'file:///kept.png' WHERE id = '" + std::string(kPet2) + "'");
    auto second = listed(kPet2, {{"typing", "", std::nullopt}, {"scratch", "https://cdn/s.mp4", std::nullopt}});
    second.avatar_url = "  ";
    second.species = "ferret";
    second.breed.reset();
    // An action needs at least one non-empty URL to get a row: dance_2 has only a ZIP and gets
    // one, wave has neither and gets none. Dance has a raw URL and still gets no row, so there the
    // key itself is refused.
    list({listed(kPet1, {{"tease", "https://cdn/t.mp4", "https://cdn/t.zip"},
                         {"sit_idle", "https://cdn/i.mp4", std::nullopt},
                         {"dance_2", "", "https://cdn/d.zip"},
                         {"wave", "", ""},
                         {"Dance", "https://cdn/x.mp4", std::nullopt}}),
          second});

    ASSERT_TRUE(sync_pet_list_into_db(*app));

    EXPECT_EQ(col("name", kPet1), "Mochi");
    EXPECT_EQ(col("species", kPet1), "cat");
    EXPECT_EQ(col("breed", kPet1), "tabby");
    EXPECT_EQ(col("avatar_url", kPet1), "https://cdn/a.png");
    EXPECT_EQ(col("default_action_id", kPet1), "sit_idle");
    EXPECT_EQ(col("name", kPet2), "Listed");
    EXPECT_EQ(col("species", kPet2), "ferret");
    EXPECT_EQ(col("breed", kPet2), "NULL");
    EXPECT_EQ(col("avatar_url", kPet2), "file:///kept.png");
    EXPECT_EQ(col("default_action_id", kPet2), "scratch");
    EXPECT_EQ(col("name", "33333333-3333-4333-8333-333333333333"), "Unlisted");

    auto config = read_pet_desktop_config(col("pet_config", kPet1));
    EXPECT_EQ(config.source, "pet-list");
    // The expected version is computed from tease and sit_idle alone. The other three actions must
    // not affect it, even though dance_2 gets a pet_action row.
    EXPECT_EQ(config.package_version,
              list_actions_package_version(listed(kPet1, {{"tease", "https://cdn/t.mp4", "https://cdn/t.zip"},
                                                          {"sit_idle", "https://cdn/i.mp4", std::nullopt}})
                                               .actions));

    EXPECT_EQ(action(kPet1, "tease", "raw_url"), "https://cdn/t.mp4");
    EXPECT_EQ(action(kPet1, "tease", "playable_zip_url"), "https://cdn/t.zip");
    EXPECT_EQ(action(kPet1, "dance_2", "playable_zip_url"), "https://cdn/d.zip");
    EXPECT_EQ(action(kPet1, "wave", "raw_url"), "<no row>");
    EXPECT_EQ(action(kPet1, "Dance", "raw_url"), "<no row>");

    // A later list never overwrites an existing row's URLs.
    list({listed(kPet1, {{"tease", "https://cdn/new.mp4", "https://cdn/new.zip"}})});
    ASSERT_TRUE(sync_pet_list_into_db(*app));
    EXPECT_EQ(action(kPet1, "tease", "raw_url"), "https://cdn/t.mp4");
    EXPECT_EQ(action(kPet1, "tease", "playable_zip_url"), "https://cdn/t.zip");
}

TEST_F(PetTableSync, DefaultActionRules) {
    struct Case {
        std::vector<std::string> keys;
        std::string expected;
    };
    // sit_idle wins even when listed second. Without it typing is passed over for scratch, and
    // typing with hide_seek leaves no default. A trailing space makes the last key a different
    // one, which is chosen and stored untrimmed.
    const Case cases[] = {{{"tease", "sit_idle"}, "sit_idle"},
                          {{"typing", "scratch"}, "scratch"},
                          {{"typing", "hide_seek"}, "NULL"},
                          {{"sit_idle "}, "sit_idle "}};
    insert_pet(kPet1, "Mochi");
    // The cases reuse one row, so their order matters: the third must replace the scratch left by
    // the second with NULL, not merely leave the column alone.
    for (const auto& c : cases) {
        std::vector<DesktopPetListAction> actions;
        // No action has a URL here, so the default is chosen by key alone.
        for (const auto& k : c.keys) actions.push_back({k, "", std::nullopt});
        list({listed(kPet1, actions)});
        ASSERT_TRUE(sync_pet_list_into_db(*app));
        EXPECT_EQ(col("default_action_id", kPet1), c.expected);
    }
}

TEST_F(PetTableSync, OneBlockingConfigRollsBackTheWholeSync) {
    insert_pet(kPet1, "First", 2);
    // An empty array is valid JSON but not an object, which is what makes this pet's config block
    // the sync.
    insert_pet(kPet2, "Second", 1, "[]");
    list({listed(kPet1, {{"tease", "https://cdn/t.mp4", std::nullopt}}), listed(kPet2)});

    auto synced = sync_pet_list_into_db(*app);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), "pet_config must be object");
    // The first pet is valid and would have gained a species, a config and a tease row. Finding
    // none of them shows that its changes were undone along with the failing pet's.
    EXPECT_EQ(col("species", kPet1), "NULL");
    EXPECT_EQ(col("pet_config", kPet1), "NULL");
    EXPECT_EQ(action(kPet1, "tease", "raw_url"), "<no row>");

    // Hydration still returns both pets while the blocking config is in place, and it leaves the
    // species unset.
    auto items = hydrate_pet_library(*app, true);
    EXPECT_EQ(items.size(), 2u);
    EXPECT_EQ(col("species", kPet1), "NULL");
}

TEST_F(PetTableSync, NothingListedOpensNoTransaction) {
    insert_pet(kPet1, "Mochi");
    // No list has been stored yet, and the next one names a pet with no local row. Both syncs must
    // succeed without changing the local pet.
    ASSERT_TRUE(sync_pet_list_into_db(*app));
    list({listed("44444444-4444-4444-8444-444444444444")});
    ASSERT_TRUE(sync_pet_list_into_db(*app));
    EXPECT_EQ(col("species", kPet1), "NULL");
    EXPECT_TRUE(hydrate_pet_library(*app, false).size() == 1);
}

TEST_F(PetTableSync, ExistsLocallyComparesTheIdExactly) {
    insert_pet(kPet1, "Mochi");
    auto exists = [&](std::string id) {
        // The lookup takes an open connection, so it has to run inside with_connection. The outer
        // result carries a database failure separately from a plain false.
        return app->state<Database>().with_connection([&](sqlite::Connection& c) { return pet_exists_locally(c, id); });
    };
    EXPECT_TRUE(exists(kPet1).value());
    // canonical_pet_id would accept the padded id, but this lookup does not trim, so callers must
    // normalise first.
    EXPECT_FALSE(exists(std::string(" ") + kPet1).value());
    EXPECT_FALSE(exists("11111111-1111-4111-8111-11111111111A").value());
}

}  // namespace
}  // namespace tovalin
