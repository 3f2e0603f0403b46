/*
 * Keeps the user's settings in SQLite and converts them to and from JSON. Loading starts from the
 * built-in defaults, overlays the single preferences row, then appends reminder rules, tasks and
 * pet names into one snapshot, which preferences_to_json turns into the camelCase form. Scalar
 * settings change through a patch whose members are checked against a fixed table and written in
 * one transaction. Tasks and reminder rules take another path: the decoders validate the JSON
 * list, and the replace functions then swap the table's contents. Column order in the SQL, the
 * read indexes and the bind numbers must stay in step.
 */
#include "preferences/preferences.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "core/try.hpp"
#include "database/database.hpp"

namespace tovalin {

namespace {

// Steers write_patch_member twice: first to choose which JSON types are accepted, then to choose
// how the value is bound.
enum class FieldKind { Text, Number, Integer, Boolean };

// The column text is pasted into an UPDATE statement as it stands, so it must be a real column
// name of the preferences table. The views point at string literals, which live as long as the
// program.
struct PatchField {
    std::string_view member;
    std::string_view column;
    FieldKind kind;
};

// The only members a patch may carry, and the column each one writes.
constexpr std::array<PatchField, 21> kPatchFields = {{
    {"locale", "locale", FieldKind::Text},
    {"scale", "scale", FieldKind::Number},
    {"sleepAfterSeconds", "sleep_after_seconds", FieldKind::Integer},
    {"sleepUnit", "sleep_unit", FieldKind::Text},
    {"companionChatterEnabled", "companion_chatter_enabled", FieldKind::Boolean},
    {"reminderSoundEnabled", "reminder_sound_enabled", FieldKind::Boolean},
    {"launchAtLogin", "launch_at_login", FieldKind::Boolean},
    {"uiTheme", "ui_theme", FieldKind::Text},
    {"activePetId", "active_pet_id", FieldKind::Text},
    {"windowX", "window_x", FieldKind::Number},
    {"windowY", "window_y", FieldKind::Number},
    {"searchEngine", "search_engine", FieldKind::Text},
    {"customSearchUrl", "custom_search_url", FieldKind::Text},
    {"searchOpenMethod", "search_open_method", FieldKind::Text},
    {"searchOpenApp", "search_open_app", FieldKind::Text},
    {"screenshotShortcut", "screenshot_shortcut", FieldKind::Text},
    {"customizationUrl", "customization_url", FieldKind::Text},
    {"devPetRegionOverlay", "dev_pet_region_overlay", FieldKind::Boolean},
    {"petVisible", "pet_visible", FieldKind::Boolean},
    {"clickThrough", "click_through", FieldKind::Boolean},
    {"typingCompanionEnabled", "typing_companion_enabled", FieldKind::Boolean},
}};

// Exact, case-sensitive match by linear search. The pointer refers into the constant table, so it
// stays valid; null means the patch names something that may not be patched, which includes the
// list members such as tasks.
const PatchField* find_patch_field(std::string_view member) {
    for (const auto& f : kPatchFields)
        if (f.member == member) return &f;
    return nullptr;
}

// Joins the build-time origin and the contact path with exactly one slash: an origin ending in
// "host//" loses both slashes and ends up as "host/contact". The empty test keeps back() valid
// when the origin consists of slashes alone.
std::string default_customization_url() {
    std::string_view origin = TOVALIN_WEB_API_ORIGIN;
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    return std::string(origin) + "/contact";
}

// JSON has no notation for NaN or infinity, so such a value goes out as null.
Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Turns a Result into a Status so that reads can be chained with &&. On an error the slot keeps
// its earlier value and the error is returned, which ends the chain before the next value is even
// read.
template <class T>
Status assign(T& slot, Result<T> value) {
    slot = TRY(std::move(value));
    return {};
}

// Overlays the stored row on the values already in s. The numbers passed to q are zero-based
// positions in the SELECT list, 0 for locale up to 20 for typing_companion_enabled, so a column
// added in the middle shifts every index after it. On a bad column s is left partly filled, and
// read_snapshot then returns the error instead of s.
Status read_preferences_row(sqlite::Connection& conn, PreferencesSnapshot& s) {
    auto stmt = TRY(
        conn.prepare("SELECT locale, scale, sleep_after_seconds, sleep_unit,\n"
                     "                        companion_chatter_enabled, reminder_sound_enabled, launch_at_login,\n"
                     "                        ui_theme, active_pet_id, window_x, window_y,\n"
                     "                        search_engine, custom_search_url, search_open_method, search_open_app,\n"
                     "                        screenshot_shortcut, customization_url, dev_pet_region_overlay,\n"
                     "                        pet_visible, click_through, typing_companion_enabled\n"
                     "                 FROM preferences WHERE singleton = 1"));
    auto row = TRY(stmt.step());
    if (!row) return {};  // no row: the fallback values stand
    auto& q = stmt;
    // Each link assigns ok and tests it, so after the chain ok holds either the first error or the
    // last success.
    Status ok;
    (ok = assign(s.locale, q.text(0))) && (ok = assign(s.scale, q.real(1))) &&
        (ok = assign(s.sleep_after_seconds, q.u32_clamped(2))) && (ok = assign(s.sleep_unit, q.text(3))) &&
        (ok = assign(s.companion_chatter_enabled, q.boolean(4))) &&
        (ok = assign(s.reminder_sound_enabled, q.boolean(5))) && (ok = assign(s.launch_at_login, q.boolean(6))) &&
        (ok = assign(s.ui_theme, q.text(7))) && (ok = assign(s.active_pet_id, q.text(8))) &&
        (ok = assign(s.window_x, q.real(9))) && (ok = assign(s.window_y, q.real(10))) &&
        (ok = assign(s.search_engine, q.text(11))) && (ok = assign(s.custom_search_url, q.text(12))) &&
        (ok = assign(s.search_open_method, q.text(13))) && (ok = assign(s.search_open_app, q.text(14))) &&
        (ok = assign(s.screenshot_shortcut, q.text(15))) && (ok = assign(s.customization_url, q.text(16))) &&
        (ok = assign(s.dev_pet_region_overlay, q.boolean(17))) && (ok = assign(s.pet_visible, q.boolean(18))) &&
        (ok = assign(s.click_through, q.boolean(19))) && (ok = assign(s.typing_companion_enabled, q.boolean(20)));
    return ok;
}

// Runs `sql` and hands every row to `read`, which fails the whole read on a bad column.
template <class F>
Status for_each_row(sqlite::Connection& conn, std::string_view sql, F&& read) {
    auto stmt = TRY(conn.prepare(sql));
    // Ends with success when step yields no further row, so an empty table is not an error. An
    // error from step or read leaves at once, with earlier rows already handed over.
    for (;;) {
        auto row = TRY(stmt.step());
        if (!row) return {};
        TRY(read(stmt));
    }
}

// Builds the snapshot on one connection, from defaults to row to lists. An error in any of the
// four reads fails the whole load, so a caller gets a full snapshot or none.
Result<PreferencesSnapshot> read_snapshot(sqlite::Connection& conn) {
    auto s = default_preferences_snapshot();
    TRY(read_preferences_row(conn, s));
    // sort_order is the list position that replace_list stored; id breaks ties so that the order
    // stays the same from load to load.
    TRY(for_each_row(conn, "SELECT id, enabled, minutes, message FROM reminder_rules ORDER BY sort_order, id",
                     [&](sqlite::Statement& q) -> Status {
                         WarmReminderRule r;
                         Status ok;
                         (ok = assign(r.id, q.text(0))) && (ok = assign(r.enabled, q.boolean(1))) &&
                             (ok = assign(r.minutes, q.u32_clamped(2))) && (ok = assign(r.message, q.text(3)));
                         // The rule is moved into the snapshot only after all its columns were
                         // read, so a half-read one never gets in.
                         if (ok) s.warm_reminder_rules.push_back(std::move(r));
                         return ok;
                     }));
    TRY(for_each_row(conn,
                     "SELECT id, title, note, due_at_ms, enabled, done, created_at_ms\n"
                     "                 FROM tasks ORDER BY sort_order, id",
                     [&](sqlite::Statement& q) -> Status {
                         PetTask t;
                         Status ok;
                         (ok = assign(t.id, q.text(0))) && (ok = assign(t.title, q.text(1))) &&
                             (ok = assign(t.note, q.text(2))) && (ok = assign(t.due_at_ms, q.int64(3))) &&
                             (ok = assign(t.enabled, q.boolean(4))) && (ok = assign(t.done, q.boolean(5))) &&
                             (ok = assign(t.created_at_ms, q.int64(6)));
                         if (ok) s.tasks.push_back(std::move(t));
                         return ok;
                     }));
    // Pets with an empty or NULL name are filtered out by the comparison, so a pet without an
    // entry here has no name of its own. The rows carry no set order; preferences_to_json keys
    // them by id.
    TRY(for_each_row(conn, "SELECT id, name FROM pet WHERE name != ''", [&](sqlite::Statement& q) -> Status {
        std::string id, name;
        Status ok;
        (ok = assign(id, q.text(0))) && (ok = assign(name, q.text(1)));
        if (ok) s.pet_display_names.emplace_back(std::move(id), std::move(name));
        return ok;
    }));
    return s;
}

// A missing row is recreated from the fallback values inside the patch's transaction, so a
// patch is never silently dropped.
Status ensure_preferences_row(sqlite::Connection& conn) {
    auto d = default_preferences_snapshot();
    auto stmt = TRY(conn.prepare(
        "INSERT OR IGNORE INTO preferences (singleton, locale, scale, sleep_after_seconds, sleep_unit, "
        "companion_chatter_enabled, reminder_sound_enabled, launch_at_login, ui_theme, active_pet_id, "
        "window_x, window_y, search_engine, custom_search_url, search_open_method, search_open_app, "
        "screenshot_shortcut, customization_url, dev_pet_region_overlay, pet_visible, click_through, "
        "updated_at_ms, typing_companion_enabled) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22)"));
    // The column list puts updated_at_ms before typing_companion_enabled, so slot 21 is the
    // timestamp and slot 22 the last setting. The singleton key is the literal 1 in the SQL and
    // takes no slot.
    stmt.bind(1, d.locale)
        .bind(2, d.scale)
        .bind(3, static_cast<std::int64_t>(d.sleep_after_seconds))
        .bind(4, d.sleep_unit)
        .bind(5, d.companion_chatter_enabled)
        .bind(6, d.reminder_sound_enabled)
        .bind(7, d.launch_at_login)
        .bind(8, d.ui_theme)
        .bind(9, d.active_pet_id)
        .bind(10, d.window_x)
        .bind(11, d.window_y)
        .bind(12, d.search_engine)
        .bind(13, d.custom_search_url)
        .bind(14, d.search_open_method)
        .bind(15, d.search_open_app)
        .bind(16, d.screenshot_shortcut)
        .bind(17, d.customization_url)
        .bind(18, d.dev_pet_region_overlay)
        .bind(19, d.pet_visible)
        .bind(20, d.click_through)
        .bind(21, now_ms())
        .bind(22, d.typing_companion_enabled);
    return stmt.run();
}

// Writes one member with its own UPDATE and stamps updated_at_ms. It relies on the row being
// there, since an UPDATE that matches no row still succeeds; apply_preferences_patch sees to that
// first. An unknown name and a value of the wrong type give the same error text.
Status write_patch_member(sqlite::Connection& conn, const std::string& member, const Json& value) {
    const auto* field = find_patch_field(member);
    if (!field) return fail("Unsupported preference field: {}", member);
    // The type is settled before any SQL is prepared, and the typed reads in the second switch
    // depend on it: get_ref on a value that is not a string would throw.
    bool type_ok = false;
    switch (field->kind) {
        case FieldKind::Text:
            type_ok = value.is_string();
            break;
        case FieldKind::Number:
            type_ok = value.is_number();
            break;
        case FieldKind::Integer:
            // Fractions pass this test on purpose of the later one: the bind step refuses them
            // with its own message instead of the general one.
            type_ok = value.is_number();
            break;
        case FieldKind::Boolean:
            type_ok = value.is_boolean();
            break;
    }
    if (!type_ok) return fail("Unsupported preference field: {}", member);
    // The column name comes from the fixed table, never from the patch.
    auto stmt = TRY(conn.prepare(
        fmt::format("UPDATE preferences SET {} = ?1, updated_at_ms = ?2 WHERE singleton = 1", field->column)));
    switch (field->kind) {
        case FieldKind::Text:
            stmt.bind(1, value.get_ref<const std::string&>());
            break;
        case FieldKind::Number:
            stmt.bind(1, value.get<double>());
            break;
        case FieldKind::Integer:
            // Only whole numbers that fit a signed 64-bit column go on. 300 is bound; 300.5 fails,
            // and so does 300.0, because it is held as a float; 9223372036854775808 is held as
            // unsigned, is one above the signed maximum and fails too.
            if (value.is_number_float() ||
                (value.is_number_unsigned() &&
                 value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                return fail("Invalid sleep duration");
            stmt.bind(1, value.get<std::int64_t>());
            break;
        case FieldKind::Boolean:
            stmt.bind(1, value.get<bool>());
            break;
    }
    stmt.bind(2, now_ms());
    return stmt.run();
}

// An absent optional member reads as an empty string. A member that is present must be a string
// even when it is optional, so an explicit null is an error and not the same as leaving it out.
Result<std::string> string_member(const Json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return fail("missing field `{}`", key);
        return std::string();
    }
    if (!it->is_string()) return fail("invalid type: {}, expected a string", json_value_description(*it));
    return it->get<std::string>();
}

// Same rule as string_member, with false for an absent optional member. Numbers such as 0 or 1 are
// not taken as booleans.
Result<bool> bool_member(const Json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return fail("missing field `{}`", key);
        return false;
    }
    if (!it->is_boolean()) return fail("invalid type: {}, expected a boolean", json_value_description(*it));
    return it->get<bool>();
}

// Has no required flag: an absent member reads as 0.
Result<std::int64_t> i64_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::int64_t{0};
    const auto& v = *it;
    // Unsigned values must be handled first, because is_number_integer is true for them as well
    // and would skip the range check. 1700000000000 held as unsigned passes the limit and is cast
    // without loss, -5 takes the signed branch below, and 1.5 falls through to the type error.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("invalid value: {}, expected i64", json_value_description(v));
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return fail("invalid type: {}, expected i64", json_value_description(v));
}

// The member is required here, unlike in i64_member; the type and range of the value are left to
// json_read_u32.
Result<std::uint32_t> u32_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return fail("missing field `{}`", key);
    return to_result(json_read_u32(*it));
}

// Replaces every row of one list table inside one transaction.
template <class T, class Bind>
Status replace_list(Database& db, std::string_view delete_sql, std::string_view insert_sql, const std::vector<T>& items,
                    Bind&& bind) {
    // The delete and the inserts share one transaction, so an error returned for any item fails
    // the replacement as a whole. An empty list just clears the table.
    return db.with_connection([&](sqlite::Connection& conn) -> Status {
        return sqlite::transaction(conn, [&]() -> Status {
            TRY(conn.exec(delete_sql));
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto stmt = TRY(conn.prepare(insert_sql));
                // The item's index becomes its sort_order, which is what read_snapshot sorts by,
                // so the list comes back in the order given.
                bind(stmt, items[i], static_cast<std::int64_t>(i));
                TRY(stmt.run());
            }
            return {};
        });
    });
}

}  // namespace

// The member initialisers supply nearly all defaults; the customization URL is added here because
// it is built from the origin. The same values serve a load without a stored row and the row that
// a first patch creates, so both agree.
PreferencesSnapshot default_preferences_snapshot() {
    PreferencesSnapshot s;
    s.customization_url = default_customization_url();
    return s;
}

// The reads share a single with_connection call rather than taking the connection anew for each
// table.
Result<PreferencesSnapshot> load_preferences_snapshot(Database& db) {
    return db.with_connection([](sqlite::Connection& conn) { return read_snapshot(conn); });
}

Result<PreferencesSnapshot> load_preferences_snapshot(const App& app) {
    // The database is looked up in a way that allows for its absence, so a caller gets an error it
    // can answer with defaults, as apply_startup_preferences does.
    auto* db = app.try_state<Database>();
    if (!db) return fail(std::string(kPreferencesUnavailableText));
    return load_preferences_snapshot(*db);
}

// Writes the four keys that decode_reminder_rules requires, so its output can be decoded again.
Json rule_to_json(const WarmReminderRule& r) {
    Json j;
    j["id"] = r.id;
    j["enabled"] = r.enabled;
    j["minutes"] = r.minutes;
    j["message"] = r.message;
    return j;
}

// The keys match those decode_tasks reads; a key renamed on one side alone would make that decoder
// fall back to an empty or zero value without an error.
Json task_to_json(const PetTask& t) {
    Json j;
    j["id"] = t.id;
    j["title"] = t.title;
    j["note"] = t.note;
    j["dueAtMs"] = t.due_at_ms;
    j["enabled"] = t.enabled;
    j["done"] = t.done;
    j["createdAtMs"] = t.created_at_ms;
    return j;
}

// Builds the two lists and the name object first, then moves them into place. The names become an
// object keyed by pet id, so if an id occurred twice the later name would win. Scale and window
// position go through finite_or_null, being the only floating-point settings.
Json preferences_to_json(const PreferencesSnapshot& s) {
    Json rules = Json::array();
    for (const auto& r : s.warm_reminder_rules) rules.push_back(rule_to_json(r));
    Json tasks = Json::array();
    for (const auto& t : s.tasks) tasks.push_back(task_to_json(t));
    Json names = Json::object();
    for (const auto& [id, name] : s.pet_display_names) names[id] = name;

    Json j;
    j["locale"] = s.locale;
    j["scale"] = finite_or_null(s.scale);
    j["sleepAfterSeconds"] = s.sleep_after_seconds;
    j["sleepUnit"] = s.sleep_unit;
    j["companionChatterEnabled"] = s.companion_chatter_enabled;
    j["reminderSoundEnabled"] = s.reminder_sound_enabled;
    j["launchAtLogin"] = s.launch_at_login;
    j["uiTheme"] = s.ui_theme;
    j["warmReminderRules"] = std::move(rules);
    j["activePetId"] = s.active_pet_id;
    j["windowX"] = finite_or_null(s.window_x);
    j["windowY"] = finite_or_null(s.window_y);
    j["searchEngine"] = s.search_engine;
    j["customSearchUrl"] = s.custom_search_url;
    j["searchOpenMethod"] = s.search_open_method;
    j["searchOpenApp"] = s.search_open_app;
    j["screenshotShortcut"] = s.screenshot_shortcut;
    j["tasks"] = std::move(tasks);
    j["customizationUrl"] = s.customization_url;
    j["petDisplayNames"] = std::move(names);
    j["devPetRegionOverlay"] = s.dev_pet_region_overlay;
    j["petVisible"] = s.pet_visible;
    j["clickThrough"] = s.click_through;
    j["typingCompanionEnabled"] = s.typing_companion_enabled;
    return j;
}

// Refuses anything but an object before touching the database. The first member that fails ends
// the loop and its error leaves the transaction: with {"scale": 1.5, "locale": 3} the wrong type
// of locale fails the whole patch, scale included.
Status apply_preferences_patch(Database& db, const Json& patch) {
    if (!patch.is_object()) return fail("invalid type: {}, expected a map", json_value_description(patch));
    return db.with_connection([&](sqlite::Connection& conn) -> Status {
        return sqlite::transaction(conn, [&]() -> Status {
            // An empty patch succeeds without creating the row or changing its timestamp.
            if (patch.empty()) return {};
            TRY(ensure_preferences_row(conn));
            for (const auto& [member, value] : patch.items()) TRY(write_patch_member(conn, member, value));
            return {};
        });
    });
}

Status apply_preferences_patch(const App& app, const Json& patch) {
    return apply_preferences_patch(database_state(app), patch);
}

// Every member of a task is optional but must have the right type when present, so {} decodes to a
// task with empty texts, zero times and both flags false. Unknown members are ignored. One bad
// item fails the whole list, so the result never holds just a part of the input.
Result<std::vector<PetTask>> decode_tasks(const Json& list) {
    if (!list.is_array()) return fail("invalid type: {}, expected a sequence", json_value_description(list));
    std::vector<PetTask> out;
    for (const auto& item : list) {
        if (!item.is_object()) return fail("invalid type: {}, expected struct PetTask", json_value_description(item));
        PetTask t;
        Status ok;
        (ok = assign(t.id, string_member(item, "id", false))) &&
            (ok = assign(t.title, string_member(item, "title", false))) &&
            (ok = assign(t.note, string_member(item, "note", false))) &&
            (ok = assign(t.due_at_ms, i64_member(item, "dueAtMs"))) &&
            (ok = assign(t.enabled, bool_member(item, "enabled", false))) &&
            (ok = assign(t.done, bool_member(item, "done", false))) &&
            (ok = assign(t.created_at_ms, i64_member(item, "createdAtMs")));
        // The error is wrapped again because ok is a Status while this function returns a Result
        // of another type.
        if (!ok) return std::unexpected(ok.error());
        out.push_back(std::move(t));
    }
    return out;
}

// Stricter than decode_tasks: all four members must be present, and the first one missing or of
// the wrong type fails the whole list.
Result<std::vector<WarmReminderRule>> decode_reminder_rules(const Json& list) {
    if (!list.is_array()) return fail("invalid type: {}, expected a sequence", json_value_description(list));
    std::vector<WarmReminderRule> out;
    for (const auto& item : list) {
        if (!item.is_object())
            return fail("invalid type: {}, expected struct WarmReminderRule", json_value_description(item));
        WarmReminderRule r;
        Status ok;
        (ok = assign(r.id, string_member(item, "id", true))) &&
            (ok = assign(r.enabled, bool_member(item, "enabled", true))) &&
            (ok = assign(r.minutes, u32_member(item, "minutes"))) &&
            (ok = assign(r.message, string_member(item, "message", true)));
        if (!ok) return std::unexpected(ok.error());
        out.push_back(std::move(r));
    }
    return out;
}

Status replace_tasks(Database& db, const std::vector<PetTask>& tasks) {
    return replace_list(db, "DELETE FROM tasks",
                        "INSERT INTO tasks(id, title, note, due_at_ms, enabled, done, created_at_ms, sort_order)\n"
                        "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                        tasks, [](sqlite::Statement& stmt, const PetTask& t, std::int64_t i) {
                            // The bind numbers follow the column list of the INSERT above; slot 8
                            // is the position in the list, not a member of the task.
                            stmt.bind(1, t.id)
                                .bind(2, t.title)
                                .bind(3, t.note)
                                .bind(4, t.due_at_ms)
                                .bind(5, t.enabled)
                                .bind(6, t.done)
                                .bind(7, t.created_at_ms)
                                .bind(8, i);
                        });
}

Status replace_reminder_rules(Database& db, const std::vector<WarmReminderRule>& rules) {
    return replace_list(db, "DELETE FROM reminder_rules",
                        "INSERT INTO reminder_rules(id, enabled, minutes, message, sort_order)\n"
                        "                 VALUES (?1, ?2, ?3, ?4, ?5)",
                        rules, [](sqlite::Statement& stmt, const WarmReminderRule& r, std::int64_t i) {
                            // Minutes are widened from 32 to 64 bits for binding, which cannot
                            // lose a value; slot 5 is the position in the list.
                            stmt.bind(1, r.id)
                                .bind(2, r.enabled)
                                .bind(3, static_cast<std::int64_t>(r.minutes))
                                .bind(4, r.message)
                                .bind(5, i);
                        });
}

}  // namespace tovalin
