// The pet selection and its reveal, playback requests, the pet records with their runtime
// rows, and the clip listing.
#include <filesystem>
#include <fstream>

#include "pet_library/runtime_config.hpp"
#include "pet_runtime/clip_listing.hpp"
#include "pet_runtime/ports.hpp"
#include "pet_runtime/selection.hpp"
#include "pet_runtime/visibility.hpp"
#include "pet_runtime_fixture.hpp"
#include "support/temp_home.hpp"

namespace tovalin::test {
namespace {

namespace fs = std::filesystem;

// Exercises choosing a pet, revealing and hiding its window, asking for playback, the stored pet
// records and the listing of clips on disk. Much of it turns on the selection revision, which
// select_pet raises when the pet changes: a reveal, hide or play request that names an older
// revision must have no effect on the new pet. Tests seed rows and the active pet first, call
// commands as a window would, and then compare replies, events, window state, log lines and table
// values. The record and clip tests work on the same database and pet directory and check that
// rows and files agree.
constexpr const char* kListedOnly = "11111111-2222-4333-8444-555555555555";

// Adds the log text, which shows why a reveal was skipped when the reply is a bare true or false,
// and a shortcut for the reveal command that can also be sent from another window.
struct SelectionTest : PetRuntimeTest {
    std::string log() { return tovalin::testing::read_text(home.log_file()); }
    Json reveal(const std::string& pet, std::uint64_t revision, std::string_view window = "pet") {
        return ok("reveal_pet_window", {{"petId", pet}, {"selectionRevision", revision}}, window);
    }
};

TEST_F(SelectionTest, ApplyingTheSelectionAnnouncesTheStoredPetAndItsPackage) {
    // The id has capitals and outer spaces on purpose. The reply repeats the stored text as it is,
    // while the package carries the trimmed id in the same capitals, so trimming happens but no
    // change of case.
    std::string upper = "  0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D ";
    seed_pet("0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D");
    set_active(upper);
    Json reply = ok("refresh_current_pet");
    // Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(reply.dump(),
              Json({{"petId", upper},
                    {"selectionRevision", 0},
                    {"package", {{"petId", "0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D"}, {"selectionRevision", 0}}}})
                  .dump());
    EXPECT_EQ(payloads("pet-selection-changed").back(), reply);
    EXPECT_EQ(ok("load_default_package").dump(),
              R"({"petId":"0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D","selectionRevision":0})");

    // The pet row is gone: no package, the pet windows are hidden.
    win("pet").visible = true;
    ASSERT_TRUE(run_sql("DELETE FROM pet"));
    // Refreshing with a missing pet is not an error: it answers with a null package and hides the
    // window. Asking for the package itself does fail, and runtime_ready succeeds without sending
    // one.
    EXPECT_TRUE(ok("refresh_current_pet")["package"].is_null());
    EXPECT_FALSE(win("pet").visible);
    EXPECT_EQ(err("load_default_package"), "Adopt this pet before using it on the desktop.");
    shell.clear_events();
    EXPECT_TRUE(ok("runtime_ready").is_null());
    EXPECT_TRUE(payloads("pet-package").empty());
}

TEST_F(SelectionTest, SelectPetAnnouncesAChangeInOrderAndASameSelectionOnlyOnce) {
    seed_pet(kPetA);
    seed_pet(kPetB);
    set_active(kPetA);
    // The pet starts hidden by wish, so the later check that it is visible again proves the
    // selection changed it.
    patch({{"petVisible", false}});
    shell.clear_events();
    Json reply = ok("select_pet", {{"petId", std::string(" ") + kPetB}});
    EXPECT_EQ(reply["selectionRevision"], 1);
    EXPECT_EQ(reply["package"]["petId"], kPetB);
    // The exact list fixes the order: the bubble goes first, and the preferences are announced
    // before the selection, so a page that reacts to the selection already had the new
    // preferences.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-bubble-hidden", "prefs-updated", "pet-selection-changed",
                                                       "pet-user-visibility-changed"}));
    auto prefs = load_preferences_snapshot(*app);
    EXPECT_EQ(prefs->active_pet_id, kPetB);
    EXPECT_TRUE(prefs->pet_visible) << "a change of pet shows the pet again";

    shell.clear_events();
    // Selecting the active pet again repeats the announcement but stores nothing and leaves the
    // revision at 1, so requests already under way for that pet stay valid.
    ok("select_pet", {{"petId", kPetB}});
    EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-selection-changed"}));
    EXPECT_EQ(current_selection_revision(*app), 1u);
}

TEST_F(SelectionTest, SelectPetValidation) {
    seed_pet(kPetA);
    seed_pet(kPetB, "listed");  // a row that is not a local pet
    // The checks go from blank, to not a UUID, to not a local pet. The last row is the first pet's
    // id in capitals: it passes as a UUID but matches no row, because the comparison is by exact
    // text.
    const std::pair<std::string, std::string> cases[] = {
        {"   ", "No pet is selected"},
        {"not-a-uuid", "Unknown pet id: not-a-uuid"},
        {kPetB, fmt::format("Unknown pet: {}", kPetB)},
        {"0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D", "Unknown pet: 0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D"},
    };
    for (const auto& [id, want] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(err("select_pet", {{"petId", id}}), want);
    }
    // A refused id must change nothing: the revision has not moved and no pet was stored.
    EXPECT_EQ(current_selection_revision(*app), 0u);
    EXPECT_EQ(load_preferences_snapshot(*app)->active_pet_id, "");

    // A pet the library lists is accepted without a local row.
    struct Listed : ListedPets {
        bool is_listed(std::string_view id) override { return id == kListedOnly; }
    };
    app->provide<ListedPets>(std::make_unique<Listed>());
    // The service is now in place, so an id with no row in the database is accepted. It can be
    // selected but has no package.
    Json reply = ok("select_pet", {{"petId", kListedOnly}});
    EXPECT_TRUE(reply["package"].is_null()) << "listed but not adopted: nothing to show yet";
}

TEST_F(SelectionTest, ASelectionThatFailsAfterTheRevisionMovedAnnouncesTheStoredPetAgain) {
    seed_pet(kPetA);
    seed_pet(kPetB);
    set_active(kPetA);
    // Makes the fake window system refuse to hide the pet window, a step of select_pet that runs
    // after the revision has moved and before the new pet is stored.
    ws().refusals["hide pet"] = "hide refused";
    shell.clear_events();
    EXPECT_EQ(err("select_pet", {{"petId", kPetB}}), "hide refused");
    auto announced = payloads("pet-selection-changed");
    // Exactly one announcement, and it is the repair: the old pet with revision 1. Without it the
    // page would go on using revision 0 and its requests for the old pet would be turned down as
    // stale.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["petId"], kPetA);
    EXPECT_EQ(announced[0]["selectionRevision"], 1) << "the page can reveal the old pet for the new revision";
    EXPECT_EQ(announced[0]["package"]["petId"], kPetA);
}

TEST_F(SelectionTest, RevealShowsThePetOnlyForTheCurrentSelectionAndWish) {
    seed_pet(kPetA);
    seed_pet(kPetB);
    set_active(kPetA);
    EXPECT_EQ(reveal(kPetA, 0), true);
    EXPECT_TRUE(win("pet").visible);
    EXPECT_TRUE(pet_revealed(*app));
    // A repeated reveal is still answered with true, but the log shows that it was recognised and
    // skipped.
    EXPECT_EQ(reveal(kPetA, 0), true);
    EXPECT_NE(log().find("[native] reveal-skip already_revealed=true is_visible=true"), std::string::npos);

    // Hidden by other means although revealed: shown again.
    win("pet").visible = false;
    EXPECT_EQ(reveal(kPetA, 0), true);
    EXPECT_TRUE(win("pet").visible);

    // A change of pet: the old request is stale and the window stays hidden.
    ok("select_pet", {{"petId", kPetB}});
    EXPECT_FALSE(win("pet").visible);
    // Two stale requests: the old pet with the old revision, then the new pet with the old
    // revision. The second shows that a matching pet id is not enough.
    EXPECT_EQ(reveal(kPetA, 0), false);
    EXPECT_EQ(reveal(kPetB, 0), false);
    EXPECT_FALSE(win("pet").visible);
    EXPECT_NE(log().find("[native] reveal-command pet_id=" + std::string(kPetB) +
                         " revision=0 selection_matches=false launch_allowed=true frame_ready=false"),
              std::string::npos);
    // From another window: the frame is marked but nothing is shown.
    EXPECT_EQ(reveal(kPetB, 1, "pet-menu"), false);
    EXPECT_NE(log().find("[native] reveal-skip label=pet-menu"), std::string::npos);
    // The request from the menu window named the right pet and revision, so the frame counts as
    // ready even though that window may not show the pet.
    EXPECT_EQ(frame_ready_mark(*app), (FrameReadyMark{kPetB, 1}));
}

TEST_F(SelectionTest, HidingByWishKeepsTheFrameAndShowingAgainNeedsNoNewRequest) {
    seed_pet(kPetA);
    set_active(kPetA);
    // Made visible first, so the test can see that hiding the pet takes its bubble along.
    win("pet-bubble").visible = true;
    EXPECT_EQ(ok("toggle_pet_visible"), false);
    EXPECT_FALSE(load_preferences_snapshot(*app)->pet_visible);
    EXPECT_FALSE(win("pet-bubble").visible);
    EXPECT_EQ(payloads("pet-user-visibility-changed").back(), false);

    EXPECT_EQ(reveal(kPetA, 0), false) << "the mark is set but the user wants the pet hidden";
    EXPECT_FALSE(win("pet").visible);
    // The refused reveal still left its mark for this pet and revision. That is what lets the next
    // step show the window without another request from the page.
    EXPECT_EQ(frame_ready_mark(*app), (FrameReadyMark{kPetA, 0}));

    shell.clear_events();
    ok("set_pet_visible", {{"visible", true}});
    EXPECT_TRUE(win("pet").visible);
    // There is no selection event, because the pet and its revision stayed the same.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"prefs-updated", "pet-user-visibility-changed"}));
    shell.clear_events();
    ok("set_pet_visible", {{"visible", true}});  // repeated: re-applied, nothing stored
    EXPECT_EQ(event_names(), (std::vector<std::string>{"pet-user-visibility-changed"}));
    EXPECT_EQ(ok("get_pet_visible"), true);
}

TEST_F(SelectionTest, HideRequestsAreIgnoredWhenStale) {
    seed_pet(kPetA);
    seed_pet(kPetB);
    set_active(kPetA);
    reveal(kPetA, 0);
    // Revision 3 does not match the current 0. The command still succeeds, since a late request is
    // normal and not an error, but the window stays up.
    ok("hide_pet_window", {{"petId", kPetA}, {"selectionRevision", 3}});
    EXPECT_TRUE(win("pet").visible);
    // With the revision left out there is nothing to compare it with, and the request for the
    // active pet is carried out.
    ok("hide_pet_window", {{"petId", kPetA}});
    EXPECT_FALSE(win("pet").visible);
    EXPECT_FALSE(pet_revealed(*app));
    // The revision is right but the id is in capitals, so the check fails: both parts must match,
    // and the id letter by letter.
    EXPECT_FALSE(check_selection_revision(*app, "0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D", 0));
    // Poisoning stands for a task that failed while holding the lock. Both commands must report it
    // instead of working on a half-changed selection. It comes last because they keep failing from
    // here on.
    selection_change_lock(*app).poison();
    EXPECT_EQ(err("hide_pet_window"), "poisoned lock: another task failed inside");
    EXPECT_EQ(err("select_pet", {{"petId", kPetB}}), "poisoned lock: another task failed inside");
}

TEST_F(SelectionTest, PlaybackChecksInOrderAndRelaysTheTrimmedRequest) {
    seed_pet(kPetA);
    set_active(kPetA);
    struct Case {
        const char* name;
        bool update;
        Json args;
        std::string want;
    };
    // Each row is also wrong in what a later check looks at, where that is possible. The first has
    // a blank key and a blank pet besides the required update, so the text returned shows which
    // check came first. The last row is well formed but asks for revision 1 while the current one
    // is 0.
    const Case cases[] = {
        {"update gate first",
         true,
         {{"clipKey", " "}, {"petId", ""}, {"selectionRevision", 0}},
         std::string(kUpdateRequiredText)},
        {"clip key before pet", false, {{"clipKey", " "}, {"petId", ""}, {"selectionRevision", 0}}, "clipKey required"},
        {"pet id", false, {{"clipKey", "tease"}, {"petId", " "}, {"selectionRevision", 0}}, "petId required"},
        {"old revision",
         false,
         {{"clipKey", "tease"}, {"petId", kPetA}, {"selectionRevision", 1}},
         "pet selection changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case. The last case leaves the gate open, which the calls after the
        // loop depend on.
        require_update(c.update);
        EXPECT_EQ(err("play_pet_action", c.args), c.want);
    }
    EXPECT_TRUE(payloads("pet-action-play").empty());
    // A number with a decimal part is not taken as a revision, even when it is whole as 3.0 is,
    // and the error names the field.
    EXPECT_NE(err("play_pet_action", {{"clipKey", "tease"}, {"petId", kPetA}, {"selectionRevision", 3.0}})
                  .find("selectionRevision"),
              std::string::npos);

    win("pet-menu").visible = true;
    // The key matches no clip on disk and is relayed all the same: the command checks that a key
    // is present, not that it is installed. The event carries the key and the pet id without their
    // outer spaces, and the menu is closed.
    ok("play_pet_action",
       {{"clipKey", " no_such_clip "}, {"petId", std::string(" ") + kPetA}, {"selectionRevision", 0}});
    EXPECT_FALSE(win("pet-menu").visible);
    EXPECT_EQ(payloads("pet-action-play").back().dump(),
              fmt::format(R"({{"clipKey":"no_such_clip","petId":"{}","selectionRevision":0}})", kPetA));
}

// --- pet records -------------------------------------------------------------------------

TEST_F(SelectionTest, RuntimeConfigReplyIsThePetAndItsDefaultGeometry) {
    // Seeded without a runtime row, so that write_pet_runtime_row supplies the default geometry
    // expected below.
    seed_pet(kPetA, "adopted", false);
    ASSERT_TRUE(database_state(*app).with_connection(
        [](sqlite::Connection& conn) { return write_pet_runtime_row(conn, kPetA); }));
    // An avatar address of spaces only counts as absent, hence the empty thumbnail in the reply.
    ASSERT_TRUE(run_sql(fmt::format("UPDATE pet SET avatar_url = '  ' WHERE id = '{}'", kPetA)));
    Json reply = ok("read_pet_runtime_config", {{"petId", std::string(" ") + kPetA + " "}});
    EXPECT_EQ(reply.dump(),
              fmt::format(R"({{"petId":"{}","name":"Mochi","species":null,"breed":null,"sex":null,"thumbnail":"",)"
                          R"("createdAtMs":1700000000000,"defaultPosition":{{"x":120.0,"y":120.0}},)"
                          R"("sprite":{{"anchor":{{"x":0.5,"y":1.0}},"hitbox":{{"x":0.0,"y":0.0,"width":256.0,)"
                          R"("height":256.0}}}},"sleepSymbolArea":null}})",
                          kPetA));
    EXPECT_EQ(sql_value(fmt::format("SELECT sleep_symbol_area FROM pet_runtime WHERE pet_id = '{}'", kPetA)), "null");

    // No runtime row: the same numbers; a stored area is handed on as JSON.
    seed_pet(kPetB, "installed", false);
    EXPECT_EQ(ok("read_pet_runtime_config", {{"petId", kPetB}})["sleepSymbolArea"], nullptr);
    // The stored text has spaces around the JSON. The reply holds the parsed object, not a string,
    // so the spaces are gone.
    ASSERT_TRUE(run_sql(fmt::format(
        "INSERT INTO pet_runtime(pet_id, sleep_symbol_area, updated_at_ms) VALUES ('{}', ' {{\"x\":1}} ', 1)", kPetB)));
    EXPECT_EQ(ok("read_pet_runtime_config", {{"petId", kPetB}})["sleepSymbolArea"].dump(), R"({"x":1})");

    EXPECT_EQ(err("read_pet_runtime_config", {{"petId", ""}}), "No pet is selected");
    EXPECT_EQ(err("read_pet_runtime_config", {{"petId", "pet-1"}}), "Unknown pet id: pet-1");
    // The id is well formed but matches no row in this case, so the answer is that the pet is not
    // available and not that the id is unknown.
    std::string upper = "0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D";
    EXPECT_EQ(err("read_pet_runtime_config", {{"petId", upper}}),
              fmt::format("Pet {} is not available locally", upper));
    // The row still exists, yet its new status makes the pet unavailable in the same way as a
    // missing one.
    ASSERT_TRUE(run_sql(fmt::format("UPDATE pet SET status = 'listed' WHERE id = '{}'", kPetA)));
    EXPECT_EQ(err("read_pet_runtime_config", {{"petId", kPetA}}),
              fmt::format("Pet {} is not available locally", kPetA));
}

TEST_F(SelectionTest, ThumbnailIsTheConfiguredAvatarOrTheFirstAvatarFileInThePetDirectory) {
    seed_pet(kPetA);
    fs::path dir = *pet_dir(*app, kPetA);
    fs::create_directories(dir);
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    auto thumbnail = [&] { return load_pet_runtime_config(*app, kPetA)->thumbnail; };
    auto set_avatar_path = [&](const std::string& path) {
        // The update has no condition on the id, which works because this test holds a single pet.
        // The doubled braces are the formatter's way of writing one brace.
        ASSERT_TRUE(run_sql(fmt::format(R"(UPDATE pet SET pet_config = '{{"desktop":{{"avatarPath":"{}"}}}}')", path)));
    };
    EXPECT_EQ(thumbnail(), "");
    touch(dir / "avatar.gif");
    EXPECT_EQ(thumbnail(), "avatar.gif");
    touch(dir / "avatar.webp");
    touch(dir / "avatar.jpg");
    // With gif, webp and jpg side by side, jpg wins. It is neither the first by name nor the last
    // one written, so the extensions are tried in a set order of preference.
    EXPECT_EQ(thumbnail(), "avatar.jpg");
    touch(dir / "face.png");
    set_avatar_path((dir / "face.png").string());
    // A configured avatar inside the pet directory is given by file name alone and wins over the
    // avatar files there.
    EXPECT_EQ(thumbnail(), "face.png");
    fs::path outside = home.root() / "elsewhere.png";
    touch(outside);
    set_avatar_path(outside.string());
    // Outside the pet directory a bare name could not be resolved against it, so the full path is
    // kept.
    EXPECT_EQ(thumbnail(), outside.string());
    set_avatar_path((dir / "gone.png").string());
    // The configured file does not exist, so the search falls back to the avatar files instead of
    // returning a broken path.
    EXPECT_EQ(thumbnail(), "avatar.jpg");
}

TEST_F(SelectionTest, UpsertPetRowWritesThePetItsSpeciesAndItsRuntimeRowTogether) {
    seed_pet(kPetA, "adopted");
    // Prepares values of two kinds: those the write must replace, such as the species and the
    // source, and those it must keep, such as the breed and the keys it does not know.
    ASSERT_TRUE(
        run_sql(fmt::format("UPDATE pet SET breed = 'tabby', species = 'dog', pet_config = "
                            "'{{\"other\":1,\"desktop\":{{\"source\":\"pet-list\",\"extra\":true}}}}' "
                            "WHERE id = '{}'",
                            kPetA)));
    // A width other than the default, to show that the write resets the geometry of an existing
    // runtime row: 99 becomes 256 below.
    ASSERT_TRUE(run_sql(fmt::format("UPDATE pet_runtime SET hitbox_width = 99 WHERE pet_id = '{}'", kPetA)));
    ASSERT_TRUE(upsert_pet_row(db(), {kPetA, "Nori", "/tmp/a.png", "cat"}));
    auto row = [&](const char* column) {
        return sql_value(fmt::format("SELECT {} FROM pet WHERE id = '{}'", column, kPetA));
    };
    EXPECT_EQ(row("name"), "Nori");
    EXPECT_EQ(row("species"), "cat");
    EXPECT_EQ(row("breed"), "tabby");
    // The status moves from adopted to installed, while the creation time and the breed keep their
    // earlier values.
    EXPECT_EQ(row("status"), "installed");
    EXPECT_EQ(row("created_at"), "1700000000000");
    // The configuration is merged, not replaced: other and extra survive, source changes from
    // pet-list to account, and the remaining desktop keys are filled in.
    EXPECT_EQ(row("pet_config"),
              R"({"desktop":{"avatarPath":"/tmp/a.png","extra":true,"installError":null,"manifestPath":null,)"
              R"("packageVersion":"account","poses":[],"source":"account"},"other":1})");
    EXPECT_EQ(sql_value(fmt::format("SELECT CAST(hitbox_width AS TEXT) FROM pet_runtime WHERE pet_id = '{}'", kPetA)),
              "256.0");

    // A failing last step leaves nothing of the new pet behind.
    ASSERT_TRUE(
        run_sql("CREATE TRIGGER no_runtime BEFORE INSERT ON pet_runtime BEGIN SELECT RAISE(ABORT, 'runtime "
                "refused'); END"));
    auto failed = upsert_pet_row(db(), {kPetB, "Kumo", std::nullopt, std::nullopt});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "runtime refused");
    // A count of zero shows that the pet row was rolled back together with the refused runtime
    // row.
    EXPECT_EQ(sql_value(fmt::format("SELECT COUNT(*) FROM pet WHERE id = '{}'", kPetB)), "0");
}

TEST_F(SelectionTest, PetRecordCommands) {
    seed_pet(kPetA, "adopted");
    seed_pet(kPetB, "installed");
    // The other pet was created at 1700000000000, so this later time puts the second pet at the
    // front of the list.
    ASSERT_TRUE(run_sql(fmt::format("UPDATE pet SET created_at = 1800000000000 WHERE id = '{}'", kPetB)));
    Json pets = ok("list_installed_pets");
    ASSERT_EQ(pets.size(), 2u);
    EXPECT_EQ(pets[0]["petId"], kPetB) << "newest first";
    EXPECT_EQ(pets[0]["assetsBaseUrl"], pet_dir(*app, kPetB)->string());
    // The adopted pet has no assets directory to offer, unlike the installed one before it.
    EXPECT_TRUE(pets[1]["assetsBaseUrl"].is_null());
    // The doubled brace stores a single opening brace, which is not valid JSON. The damaged pet
    // drops out of the list and the other is still returned.
    ASSERT_TRUE(run_sql(fmt::format("UPDATE pet_runtime SET sleep_symbol_area = '{{' WHERE pet_id = '{}'", kPetB)));
    pets = ok("list_installed_pets");
    ASSERT_EQ(pets.size(), 1u) << "a pet whose runtime data cannot be read is left out";

    EXPECT_EQ(err("set_pet_display_name", {{"petId", kPetA}, {"name", "  "}}), "Name cannot be empty");
    // The name itself is fine here. The pet is adopted but not installed, and renaming needs an
    // installed package.
    EXPECT_EQ(err("set_pet_display_name", {{"petId", kPetA}, {"name", "Nori"}}),
              fmt::format("Online pet package {} is not installed", kPetA));

    // A profile that is accepted as it stands, with outer spaces, mixed case and a blank breed, so
    // that the stored row shows how the values are tidied. The creation time 5 is enough, since
    // the refusal below is for 0.
    Json good = {{"petId", kPetA}, {"name", " Nori "},  {"species", " Dog "},
                 {"breed", ""},    {"sex", " FEMALE "}, {"createdAtMs", 5}};
    const std::pair<Json, std::string> refusals[] = {
        {{{"name", " "}}, "Name cannot be empty."},
        {{{"createdAtMs", 0}}, "Invalid date."},
        {{{"species", "rabbit"}}, "Species must be cat or dog."},
        {{{"sex", "other"}}, "Sex must be male or female."},
        {{{"petId", "0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D"}}, "Adopt this pet before using it on the desktop."},
    };
    for (const auto& [change, want] : refusals) {
        Json args = good;
        // Overlays one field on a fresh copy of the good profile, so a refusal can come from that
        // field alone.
        args.update(change);
        EXPECT_EQ(err("update_pet_profile", args), want) << change.dump();
    }
    // Outer spaces are removed, species and sex are stored in lowercase, the name keeps its
    // capital, and the blank breed becomes NULL.
    ok("update_pet_profile", good);
    EXPECT_EQ(sql_value(fmt::format("SELECT name || '|' || species || '|' || sex || '|' || IFNULL(breed, 'NULL') "
                                    "FROM pet WHERE id = '{}'",
                                    kPetA)),
              "Nori|dog|female|NULL");
}

// --- clip listing ------------------------------------------------------------------------

struct RecordingLifecycle : ClipListingLifecycle {
    std::vector<std::string> ready;
    void clip_ready(std::string_view, std::string_view key, std::string_view) override { ready.emplace_back(key); }
};

TEST_F(SelectionTest, ClipListingStartsFromTheDiskAndRecordsWhatTheTableLacks) {
    seed_pet(kPetA);
    // A pet without a directory has no clips, which is an empty list and not an error.
    EXPECT_EQ(ok("list_local_action_clips", {{"petId", kPetA}}), Json::array()) << "no pet directory yet";
    EXPECT_EQ(ok("list_local_action_sources", {{"petId", kPetA}}), Json::array());

    auto lifecycle = std::make_unique<RecordingLifecycle>();
    // Kept because the application takes ownership in the next statement; the pointer stays usable
    // for reading the notes.
    auto* recorded = lifecycle.get();
    app->provide<ClipListingLifecycle>(std::move(lifecycle));
    fs::path dir = *pet_dir(*app, kPetA);
    fs::path typing = write_clip(dir, "typing");
    write_clip(dir, "tease", 3);
    fs::path broken = write_clip(dir, "scratch");
    // With the frame 0001.webp missing, scratch is left out of the listing and a direct lookup of
    // it gives null further down.
    fs::remove(broken.parent_path() / "0001.webp");
    // Directories to be passed over: a key with capitals is not valid, and the two names that
    // start with a dot are not clips.
    write_clip(dir, "Sit_Idle");
    fs::create_directories(dir / ".sources" / "tease");
    fs::create_directories(dir / ".zip-123");
    // Recorded, but its directory is gone.
    ASSERT_TRUE(run_sql(fmt::format("INSERT INTO pet_action VALUES ('{}', 'look_around', NULL, '{}', 1, 1, NULL, NULL)",
                                    kPetA, (dir / "look_around" / "manifest.json").string())));

    Json clips = ok("list_local_action_clips", {{"petId", kPetA}});
    // Two clips remain. A directory alone is not enough, as scratch shows, and neither is a table
    // row alone, as look_around shows.
    ASSERT_EQ(clips.size(), 2u);
    // Typing was written first but comes second, so the list is sorted by key.
    EXPECT_EQ(clips[0]["clipKey"], "tease");
    EXPECT_EQ(clips[1]["clipKey"], "typing");
    EXPECT_EQ(clips[1]["path"], typing.string());
    EXPECT_EQ(clips[1]["manifestPath"], typing.string());
    EXPECT_EQ(clips[0]["frames"].size(), 3u);
    // There is no tease.mp4 beside the clip directory, hence no raw path.
    EXPECT_TRUE(clips[0]["rawPath"].is_null());
    EXPECT_EQ(recorded->ready, (std::vector<std::string>{"tease", "typing"}));
    // The table had no row for this clip before; the listing itself added it, with the manifest
    // path as the playable path.
    EXPECT_EQ(sql_value(fmt::format(
                  "SELECT playable_path FROM pet_action WHERE pet_id = '{}' AND action_key = 'typing'", kPetA)),
              typing.string());
    EXPECT_NE(tovalin::testing::read_text(home.log_file())
                  .find("[native] list-clips pet_id=" + std::string(kPetA) + " count=2 clips=[(\"tease\", 3, Some(\""),
              std::string::npos);

    // The second listing finds them recorded and tells nobody again.
    EXPECT_EQ(ok("list_local_action_clips", {{"petId", kPetA}}).size(), 2u);
    EXPECT_EQ(recorded->ready.size(), 2u);

    EXPECT_EQ(ok("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "tease"}})["clipKey"], "tease");
    // Scratch is a valid key without a usable clip, so the answer is null. A key with a space in
    // it is an error instead.
    EXPECT_TRUE(ok("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "scratch"}}).is_null());
    EXPECT_EQ(err("get_local_action_clip", {{"petId", kPetA}, {"clipKey", "sit idle"}}), "Invalid action clip.");
    EXPECT_EQ(err("list_local_action_clips", {{"petId", " nope "}}), "Invalid pet id: nope");
}

TEST_F(SelectionTest, SourcesAreTheRawVideosBesideTheClips) {
    seed_pet(kPetA);
    fs::path dir = *pet_dir(*app, kPetA);
    fs::create_directories(dir);
    std::string task = "6a1f0c8e-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
    // Tease and typing are the two files that qualify. The others fail by the capitals in the
    // extension, an empty key, or capitals in the key.
    for (const char* f : {"tease.mp4", "typing.mp4", "sit_idle.MP4", ".mp4", "NotAKey.mp4"})
        std::ofstream(dir / f) << "v";
    // A directory with a fitting name is not a video and must not be listed.
    fs::create_directories(dir / "scratch.mp4");
    write_clip(dir, "tease");
    // Rewrites the task id in the manifest and keeps its other fields. The text is read in full
    // before the file is opened for writing, because opening it empties it.
    auto set_task = [&](const std::string& id) {
        std::string text = tovalin::testing::read_text(dir / "tease" / "manifest.json");
        auto j = Json::parse(text);
        j["taskId"] = id;
        std::ofstream(dir / "tease" / "manifest.json", std::ios::trunc) << j.dump();
    };
    set_task(task);
    Json sources = ok("list_local_action_sources", {{"petId", kPetA}});
    // Tease takes its task id from the manifest of the clip of the same name. Typing has a video
    // but no clip directory, so its task id is null.
    EXPECT_EQ(sources.dump(),
              Json::array({{{"clipKey", "tease"}, {"rawPath", (dir / "tease.mp4").string()}, {"taskId", task}},
                           {{"clipKey", "typing"}, {"rawPath", (dir / "typing.mp4").string()}, {"taskId", nullptr}}})
                  .dump());
    set_task("not-a-uuid");
    // An id that is not a UUID is dropped, but the video stays in the list.
    EXPECT_TRUE(ok("list_local_action_sources", {{"petId", kPetA}})[0]["taskId"].is_null());
}

}  // namespace
}  // namespace tovalin::test
