/*
 * Converts a batch between its struct and JSON, and moves that JSON in and out of one app_state
 * row per pet. A save checks the pet id, writes the struct as text and upserts it. A get checks
 * the id the same way, loads the row and runs the text through read_adoption_basics_batch before
 * turning it into JSON again, so a stored record is checked anew on every load. Both paths build
 * the row key from the trimmed id, which is how they meet in the same row. The row functions work
 * on a connection that the two App commands obtain through with_connection.
 */
#include "pet_library/basics_batch.hpp"

#include <array>
#include <utility>

#include "app/app.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace {

// Both word tables serve reading and writing, so a changed word no longer matches rows already
// stored, and loading such a row fails.
constexpr std::array<std::pair<AdoptionBasicsItemResult, std::string_view>, 4> kResultWords = {{
    {AdoptionBasicsItemResult::pending, "pending"},
    {AdoptionBasicsItemResult::done, "done"},
    {AdoptionBasicsItemResult::failed, "failed"},
    {AdoptionBasicsItemResult::skipped_no_video, "skippedNoVideo"},
}};
constexpr std::array<std::pair<AdoptionBasicsBatchStatus, std::string_view>, 3> kStatusWords = {{
    {AdoptionBasicsBatchStatus::active, "active"},
    {AdoptionBasicsBatchStatus::complete, "complete"},
    {AdoptionBasicsBatchStatus::failed, "failed"},
}};

// Matches are exact, including letter case. On a miss the error lists the words in table order:
// for the three status words it ends "expected `active`, `complete` or `failed`".
template <class E, std::size_t N>
JsonResult<E> read_word(const Json& value, const std::array<std::pair<E, std::string_view>, N>& words,
                        std::string_view type_name) {
    auto text = TRY(json_read_string(value));
    for (const auto& [e, word] : words)
        if (word == text) return e;
    std::string expected;
    for (std::size_t i = 0; i < N; ++i) {
        // The last word gets " or " and the ones between get a comma. With N = 3, i = 1 adds ", "
        // and i = 2 adds " or ".
        if (i > 0) expected += i + 1 == N ? " or " : ", ";
        expected += fmt::format("`{}`", words[i].second);
    }
    return json_fail(fmt::format("unknown variant `{}` of {}, expected {}", text, type_name, expected));
}

template <class E, std::size_t N>
std::string_view word_of(E e, const std::array<std::pair<E, std::string_view>, N>& words) {
    for (const auto& [v, word] : words)
        if (v == e) return word;
    // Reached only by a value that has no row in the table. A new enumerator needs its own row, or
    // it would be written as the first word, "pending" or "active".
    return words[0].second;
}

// Order and repeats are kept and an empty array gives an empty list, but a single item that is not
// a string fails the whole list.
JsonResult<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(json_invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) {
        auto text = TRY(json_read_string(item));
        out.push_back(std::move(text));
    }
    return out;
}

// The names are not compared with clipKeys, so a result for an unlisted clip is kept and a listed
// clip may have none.
JsonResult<std::map<std::string, AdoptionBasicsItemResult>> read_item_results(const Json& value) {
    if (!value.is_object()) return std::unexpected(json_invalid_type(value, "a map"));
    std::map<std::string, AdoptionBasicsItemResult> out;
    for (const auto& [key, item] : value.items()) {
        auto result = TRY(read_word(item, kResultWords, "AdoptionBasicsItemResult"));
        out.insert_or_assign(key, result);  // a repeated name: the later value counts
    }
    return out;
}

std::string batch_key(std::string_view pet_id) {
    return std::string(kBasicsBatchKeyPrefix) + std::string(pet_id);
}

}  // namespace

JsonResult<AdoptionBasicsBatch> read_adoption_basics_batch(const Json& value) {
    auto record = TRY(
        JsonRecord::open(value, "AdoptionBasicsBatch",
                         {"batchId", "petId", "clipKeys", "currentClipKey", "itemResults", "status", "createdAtMs"}));
    AdoptionBasicsBatch batch;
    batch.batch_id = TRY(record.required("batchId", json_read_string));
    batch.pet_id = TRY(record.required("petId", json_read_string));
    batch.clip_keys = TRY(record.required("clipKeys", read_text_list));
    batch.current_clip_key = TRY(record.optional("currentClipKey", json_read_string));
    batch.item_results = TRY(record.required("itemResults", read_item_results));
    batch.status = TRY(record.required(
        "status", [](const Json& v) { return read_word(v, kStatusWords, "AdoptionBasicsBatchStatus"); }));
    batch.created_at_ms = TRY(record.required("createdAtMs", json_read_i64));
    return batch;
}

// Counterpart of read_adoption_basics_batch: member names and words must stay the same in both,
// since this text is what a later load reads.
Json adoption_basics_batch_json(const AdoptionBasicsBatch& batch) {
    Json j = Json::object();
    j["batchId"] = batch.batch_id;
    j["petId"] = batch.pet_id;
    j["clipKeys"] = batch.clip_keys;
    j["currentClipKey"] = opt_json(batch.current_clip_key);
    Json results = Json::object();
    for (const auto& [key, result] : batch.item_results) results[key] = word_of(result, kResultWords);
    j["itemResults"] = std::move(results);
    j["status"] = word_of(batch.status, kStatusWords);
    j["createdAtMs"] = batch.created_at_ms;
    return j;
}

Result<std::string> basics_batch_pet_id(std::string_view pet_id) {
    auto trimmed = trim_unicode_whitespace(pet_id);
    // The check runs on the trimmed text, so surrounding whitespace is accepted. Two accepted
    // spellings of one UUID still give two different keys.
    if (!canonical_pet_id(trimmed)) return fail(std::string(kInvalidPetIdText));
    return std::string(trimmed);
}

Result<std::optional<AdoptionBasicsBatch>> load_adoption_basics_batch(sqlite::Connection& conn,
                                                                      std::string_view pet_id) {
    auto stmt = TRY(conn.prepare("SELECT value FROM app_state WHERE key = ?1"));
    stmt.bind(1, batch_key(pet_id));
    auto row = TRY(stmt.step());
    // No row is a normal outcome and yields an empty optional, while text that cannot be parsed or
    // read is an error, so callers can tell "never saved" from "unreadable".
    if (!row) return std::optional<AdoptionBasicsBatch>{};
    auto text = TRY(stmt.text(0));
    JsonParseOptions options;
    options.reject_duplicate_keys = false;  // a repeated item result: the later one counts
    auto value = parse_json_strict(text, options);
    if (!value) return fail(json_error_text(value.error()));
    auto batch = read_adoption_basics_batch(*value);
    if (!batch) return fail(json_error_text(batch.error()));
    return std::optional<AdoptionBasicsBatch>(std::move(*batch));
}

Status save_adoption_basics_batch_row(sqlite::Connection& conn, const AdoptionBasicsBatch& batch) {
    // Keyed by the trimmed id, as every reader looks it up; the stored text keeps the id as sent.
    auto stmt =
        TRY(conn.prepare("INSERT INTO app_state(key, value, updated_at_ms) VALUES (?1, ?2, ?3)\n"
                         "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at_ms=excluded.updated_at_ms"));
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would throw from dump.
    stmt.bind(1, batch_key(trim_unicode_whitespace(batch.pet_id)))
        .bind(2, adoption_basics_batch_json(batch).dump(-1, ' ', false, Json::error_handler_t::replace))
        .bind(3, now_ms());
    return stmt.run();
}

Result<Json> get_adoption_basics_batch(App& app, std::string_view pet_id) {
    auto id = TRY(basics_batch_pet_id(pet_id));
    auto batch = TRY(database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return load_adoption_basics_batch(conn, id); }));
    return batch ? adoption_basics_batch_json(*batch) : Json(nullptr);
}

Status save_adoption_basics_batch(App& app, const AdoptionBasicsBatch& batch) {
    // Only the check matters here and the trimmed id is dropped, because
    // save_adoption_basics_batch_row trims again for the key and stores petId untouched.
    TRY(basics_batch_pet_id(batch.pet_id));
    return database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return save_adoption_basics_batch_row(conn, batch); });
}

}  // namespace tovalin
