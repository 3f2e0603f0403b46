#pragma once
// The user's settings: the preferences snapshot (the one read model of the preferences row,
// tasks, reminder rules and pet names), the field-by-field patch, and the list replacements.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;
class Database;

// The event published when a preferences patch was committed.
struct PreferencesChanged {
    bool locale_named = false;  // the patch named `locale` (changed or not)
};

struct WarmReminderRule {
    std::string id;
    bool enabled = false;
    std::uint32_t minutes = 0;
    std::string message;
};

struct PetTask {
    std::string id;
    std::string title;
    std::string note;
    std::int64_t due_at_ms = 0;
    bool enabled = false;
    bool done = false;
    std::int64_t created_at_ms = 0;
};

struct PreferencesSnapshot {
    std::string locale;
    double scale = 0.8;
    std::uint32_t sleep_after_seconds = 300;
    std::string sleep_unit = "minutes";
    bool companion_chatter_enabled = false;
    bool reminder_sound_enabled = true;
    bool launch_at_login = false;
    std::string ui_theme = "cute";
    std::vector<WarmReminderRule> warm_reminder_rules;
    std::string active_pet_id;
    double window_x = 120.0;
    double window_y = 120.0;
    std::string search_engine = "google";
    std::string custom_search_url;
    std::string search_open_method = "system";
    std::string search_open_app;
    std::string screenshot_shortcut = "CommandOrControl+Shift+S";
    std::vector<PetTask> tasks;
    std::string customization_url;
    std::vector<std::pair<std::string, std::string>> pet_display_names;  // id, name
    bool dev_pet_region_overlay = false;
    bool pet_visible = true;
    bool click_through = false;
    bool typing_companion_enabled = true;
};

PreferencesSnapshot default_preferences_snapshot();
Result<PreferencesSnapshot> load_preferences_snapshot(Database& db);
// Fails with kPreferencesUnavailableText while the application has no database.
Result<PreferencesSnapshot> load_preferences_snapshot(const App& app);
inline constexpr std::string_view kPreferencesUnavailableText = "preferences are not available";

// The 24 keys in field order.
Json preferences_to_json(const PreferencesSnapshot& snapshot);
Json task_to_json(const PetTask& task);
Json rule_to_json(const WarmReminderRule& rule);

// Writes every member of `patch` (an object) in one transaction, or none.
Status apply_preferences_patch(Database& db, const Json& patch);
Status apply_preferences_patch(const App& app, const Json& patch);

// Decoding of the list arguments; the error is the reason for the argument-decoding text.
Result<std::vector<PetTask>> decode_tasks(const Json& list);
Result<std::vector<WarmReminderRule>> decode_reminder_rules(const Json& list);

// Replace the whole list in one transaction, keeping the given order.
Status replace_tasks(Database& db, const std::vector<PetTask>& tasks);
Status replace_reminder_rules(Database& db, const std::vector<WarmReminderRule>& rules);

}  // namespace tovalin
