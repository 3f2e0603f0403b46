// The adoption basics batch: its reading rules, its JSON form, and the two commands with their
// id check, their keys and a damaged stored value.
#include "pet_library/basics_batch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/adoption_test_env.hpp"

namespace tovalin {
namespace {

// A batch record is checked in two stages: first the reader and writer on plain JSON, then the get
// and save commands that keep one record per pet in app_state. The command tests save through one
// command and read through the other, going to the table with SQL where they need the exact key,
// the row count or a stored text that saving would not produce. Both commands apply the same id
// check, and a saved record replaces the earlier one under its key.
constexpr const char* kPet = "0b7e2a4c-1d3f-4a5b-9c6d-7e8f9a0b1c2d";

// Builds a valid batch by pasting pet_id into JSON text without escaping it, so the id must not
// contain quotes, backslashes or control characters such as a tab.
Json batch_json(const std::string& pet_id = kPet) {
    return Json::parse(R"({"batchId":"b-1","petId":")" + pet_id +
                       R"(","clipKeys":["sit_idle","tease"],"currentClipKey":"tease",)"
                       R"("itemResults":{"sit_idle":"done","tease":"pending"},"status":"active","createdAtMs":17})");
}

TEST(BasicsBatchRecord, ReadingRules) {
    // Each case makes one change to a fresh valid batch; error is a fragment that the message must
    // contain.
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* error;  // "" when the batch is read
    };
    // Absent and null are equal for currentClipKey alone among the members tried here: a null
    // petId is a type error, a missing status a missing field. Names must match exactly, so
    // "Active" and "skipped" are refused while "skippedNoVideo" passes. createdAtMs takes the
    // signed 64-bit range: its minimum is read, and 9223372036854775808, one above the maximum, is
    // not.
    const Case cases[] = {
        {"as written", [](Json&) {}, ""},
        {"unknown member", [](Json& j) { j["extra"] = 1; }, ""},
        {"no current key", [](Json& j) { j.erase("currentClipKey"); }, ""},
        {"null current key", [](Json& j) { j["currentClipKey"] = nullptr; }, ""},
        {"results outside the keys", [](Json& j) { j["itemResults"]["wave"] = "skippedNoVideo"; }, ""},
        {"lowest time", [](Json& j) { j["createdAtMs"] = std::numeric_limits<std::int64_t>::min(); }, ""},
        {"missing status", [](Json& j) { j.erase("status"); }, "missing field `status`"},
        {"missing results", [](Json& j) { j.erase("itemResults"); }, "missing field `itemResults`"},
        {"unknown status", [](Json& j) { j["status"] = "Active"; }, "unknown variant `Active`"},
        {"unknown result", [](Json& j) { j["itemResults"]["tease"] = "skipped"; }, "unknown variant `skipped`"},
        {"key not text", [](Json& j) { j["clipKeys"][1] = 3; }, "invalid type: integer `3`"},
        {"time as a fraction", [](Json& j) { j["createdAtMs"] = 1.5; }, "invalid type: floating point `1.5`"},
        {"time too large", [](Json& j) { j["createdAtMs"] = 9223372036854775808ull; }, "invalid value"},
        {"petId null", [](Json& j) { j["petId"] = nullptr; }, "invalid type: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json j = batch_json();
        c.change(j);
        auto batch = read_adoption_basics_batch(j);
        // Wrapped in a string_view to test the text; comparing the bare pointer with "" would
        // compare addresses.
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(batch) << json_error_text(batch.error());
        } else {
            ASSERT_FALSE(batch);
            EXPECT_NE(json_error_text(batch.error()).find(c.error), std::string::npos)
                << json_error_text(batch.error());
        }
    }
}

// Comparing the dumped text pins the order of the members, which comparing values might not show.
// The erased currentClipKey returns as null in its usual place instead of being left out.
TEST(BasicsBatchRecord, WrittenInRecordOrderWithANullCurrentKey) {
    Json j = batch_json();
    j.erase("currentClipKey");
    auto batch = read_adoption_basics_batch(j);
    ASSERT_TRUE(batch);
    EXPECT_EQ(adoption_basics_batch_json(*batch).dump(),
              R"({"batchId":"b-1","petId":")" + std::string(kPet) +
                  R"(","clipKeys":["sit_idle","tease"],"currentClipKey":null,)"
                  R"("itemResults":{"sit_idle":"done","tease":"pending"},"status":"active","createdAtMs":17})");
}

struct BasicsBatchCommands : test::AdoptionTestApp {
    // The helpers use EXPECT because the fatal ASSERT forms work only in functions that return
    // void. A failed call is reported and its value still returned.
    Json get(const std::string& id) {
        auto [ok, value] = call("get_adoption_basics_batch", {{"petId", id}});
        EXPECT_TRUE(ok) << value.dump();
        return value;
    }
    std::string get_error(const std::string& id) {
        auto [ok, value] = call("get_adoption_basics_batch", {{"petId", id}});
        EXPECT_FALSE(ok) << value.dump();
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    // Returns the raw pair so that a test can check for success or for refusal.
    std::pair<bool, Json> save(const Json& batch) { return call("save_adoption_basics_batch", {{"batch", batch}}); }
};

TEST_F(BasicsBatchCommands, SavedBatchIsReadBackAndReplacedWhole) {
    // A pet without a batch is a successful call that answers null, not an error.
    EXPECT_EQ(get(kPet), Json(nullptr));
    ASSERT_TRUE(save(batch_json()).first);
    EXPECT_EQ(get(kPet), batch_json());
    EXPECT_EQ(get(std::string(" \t") + kPet + "\u00a0"), batch_json());  // found through surrounding blanks

    Json other = batch_json();
    other["batchId"] = "b-2";
    other["status"] = "complete";
    ASSERT_TRUE(save(other).first);
    EXPECT_EQ(get(kPet), other);
    // One row after two saves: the second overwrote the first under the same key.
    EXPECT_EQ(count("app_state", "key LIKE 'adoption-basics-batch:%'"), 1u);
}

TEST_F(BasicsBatchCommands, KeyedByTheTrimmedIdAsWritten) {
    // A padded petId is stored under the bare id (readable), its text kept as sent.
    ASSERT_TRUE(save(batch_json(std::string("  ") + kPet + " ")).first);
    EXPECT_EQ(sql_value("SELECT key FROM app_state WHERE key LIKE 'adoption-basics-batch:%'"),
              std::string("adoption-basics-batch:") + kPet);
    EXPECT_EQ(get(kPet)["petId"], std::string("  ") + kPet + " ");
    // The id is not re-formatted: the upper-case form is another key.
    std::string upper = "0B7E2A4C-1D3F-4A5B-9C6D-7E8F9A0B1C2D";
    EXPECT_EQ(get(upper), Json(nullptr));
    ASSERT_TRUE(save(batch_json(upper)).first);
    EXPECT_EQ(get(upper)["petId"], upper);
    // Saving under the upper-case key has left the lower-case record as it was.
    EXPECT_EQ(get(kPet)["petId"], std::string("  ") + kPet + " ");
}

TEST_F(BasicsBatchCommands, HostileOrBadIdsAreRefusedAndNothingIsWritten) {
    const std::string ids[] = {
        "", "   ", "not-a-uuid", "../../x", "a/b", std::string(kPet) + "/..", "../" + std::string(kPet)};
    // Sums up the table as row count and newest update time, for instance "0:0" when empty. max
    // over no rows is NULL and would blank the whole string, hence the coalesce.
    const std::string before = sql_value("SELECT count(*) || ':' || coalesce(max(updated_at_ms), 0) FROM app_state");
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(get_error(id), "Invalid pet id");
        // Saving takes no separate id; the one it checks is the petId inside the batch.
        auto [ok, value] = save(batch_json(id));
        EXPECT_FALSE(ok);
        EXPECT_EQ(value, "Invalid pet id");
    }
    EXPECT_EQ(sql_value("SELECT count(*) || ':' || coalesce(max(updated_at_ms), 0) FROM app_state"), before);
}

// The id is valid in all three records, so the refusal comes from reading the record. It happens
// while the arguments are converted, which is why the message names the argument and the command.
TEST_F(BasicsBatchCommands, BadRecordsAreRefusedBeforeTheBody) {
    Json bad_status = batch_json();
    bad_status["status"] = "done";
    Json bad_result = batch_json();
    bad_result["itemResults"]["tease"] = "pass";
    Json no_keys = batch_json();
    no_keys.erase("clipKeys");
    for (const Json& batch : {bad_status, bad_result, no_keys}) {
        auto [ok, value] = save(batch);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(
            value.get<std::string>().starts_with("invalid args `batch` for command `save_adoption_basics_batch`: "))
            << value;
    }
    EXPECT_EQ(count("app_state", "key LIKE 'adoption-basics-batch:%'"), 0u);
}

TEST_F(BasicsBatchCommands, DamagedStoredValueGivesTheReadersTextUntilReplaced) {
    const std::string key = std::string("adoption-basics-batch:") + kPet;
    const std::pair<const char*, const char*> damaged[] = {
        {"{\"batchId\":", "at line 1 column"},
        {R"({"batchId":"b","petId":"p","clipKeys":[],"itemResults":{},"status":"paused","createdAtMs":1})",
         "unknown variant `paused`"},
    };
    for (const auto& [value, expected] : damaged) {
        // OR REPLACE is needed because the second round meets the first round's row. The values go
        // into the SQL literal unescaped, so they must not contain single quotes.
        sql("INSERT OR REPLACE INTO app_state(key, value, updated_at_ms) VALUES ('" + key + "', '" + value + "', 1)");
        auto error = get_error(kPet);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
    // Saving does not depend on the old value being readable, so a damaged record can be
    // overwritten.
    ASSERT_TRUE(save(batch_json()).first);
    EXPECT_EQ(get(kPet), batch_json());
}

TEST_F(BasicsBatchCommands, RepeatedItemResultInTheStoredTextLaterWins) {
    // The record has to be written as text, because a JSON object in memory cannot hold tease
    // twice. Its petId is "p", yet it is found for kPet: reading goes by the key and does not
    // compare the two.
    sql(std::string("INSERT INTO app_state(key, value, updated_at_ms) VALUES ('adoption-basics-batch:") + kPet +
        R"(', '{"batchId":"b","petId":"p","clipKeys":["tease"],"itemResults":{"tease":"pending","tease":"done"},)"
        R"("status":"active","createdAtMs":1}', 1))");
    EXPECT_EQ(get(kPet)["itemResults"], Json({{"tease", "done"}}));
}

}  // namespace
}  // namespace tovalin
