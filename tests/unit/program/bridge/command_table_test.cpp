// The command table against the protocol's own listing: every row below is the command's
// name, where it runs and its arguments, written as the protocol document lists them.
// The 99 names, their run modes and argument keys and kinds are a contract with the pages.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program/bridge/dispatcher.hpp"

namespace tovalin {
namespace {

// One row per line: name, run mode and arguments, parted by two bars. parse_listing depends on
// this form: arguments are separated by a comma, a space and a backtick, and "calling window"
// stands last, after a semicolon or alone. The names of record types are for the reader; only the
// kind is compared.
constexpr const char* kListing = R"(
`open_url` | main thread | `url`: text
`client_trace_log` | main thread | `line`: text
`client_pet_trace_log` | main thread | `line`: text
`sentry_send_test_message` | main thread | none
`request_pet_exit` | main thread | none
`finish_pet_exit` | task | none
`get_preferences` | main thread | none
`patch_preferences` | main thread | `patch`: JSON value (an object of the fields to change)
`replace_tasks` | main thread | `tasks`: list of `PetTask`
`replace_reminder_rules` | main thread | `rules`: list of `WarmReminderRule`
`set_launch_at_login` | main thread | `enabled`: boolean
`clear_all_app_data` | task | none
`begin_pet_drag` | main thread | `screenX`: number, `screenY`: number; calling window
`drag_pet_window` | main thread | `screenX`: number, `screenY`: number; calling window
`end_pet_drag` | main thread | `anchor`: `PetMenuAnchor`; calling window
`move_pet_window_origin` | main thread | `x`: number, `y`: number; calling window
`save_pet_position` | main thread | calling window
`reset_pet_position` | task | `x`: optional number, `y`: optional number; calling window
`plan_startup_entrance` | main thread | calling window
`get_mouse_position` | main thread | calling window
`get_pet_window_geometry` | task | calling window
`set_pet_window_size` | task | `width`: number, `height`: number; calling window
`set_cursor_passthrough` | task | `enabled`: boolean; calling window
`set_cursor_hit_region` | task | `rects`: JSON value (a flat list of rectangles); calling window
`set_pet_menu_cursor_passthrough` | main thread | `enabled`: boolean
`set_pet_bubble_cursor_passthrough` | main thread | `enabled`: boolean
`get_pet_visible` | main thread | none
`set_pet_visible` | main thread | `visible`: boolean
`toggle_pet_visible` | main thread | none
`hide_pet_window` | main thread | `petId`: optional text, `selectionRevision`: optional unsigned 64-bit integer; calling window
`reveal_pet_window` | main thread | `petId`: text, `selectionRevision`: unsigned 64-bit integer; calling window
`show_pet_menu` | task | `anchor`: `PetMenuAnchor`, `actionCount`: optional count
`hide_pet_menu` | main thread | none
`reveal_pet_menu` | main thread | none
`resize_pet_menu` | main thread | `actionCount`: count, `hideSeekVisible`: optional boolean
`show_pet_bubble` | main thread | `anchor`: `PetMenuAnchor`, `message`: `BubbleMessage`
`hide_pet_bubble` | main thread | none
`fit_pet_bubble` | main thread | `width`: number, `height`: number
`get_pet_bubble_message` | main thread | none
`raise_pet_bubble_if_open` | main thread | none
`show_scale_panel` | main thread | none
`hide_scale_panel` | main thread | none
`enter_hide_seek` | main thread | `sessionId`: text, `petId`: text, `selectionRevision`: unsigned 64-bit integer; calling window
`exit_hide_seek` | main thread | `sessionId`: text; calling window
`begin_hide_seek` | task | none
`open_control_panel_window` | task | `tab`: optional text, `clipKey`: optional text
`hide_control_panel_window` | main thread | none
`get_pending_control_panel_navigation` | main thread | none
`acknowledge_control_panel_navigation` | main thread | `sequence`: unsigned 64-bit integer
`runtime_ready` | main thread | none
`play_pet_action` | task | `clipKey`: text, `petId`: text, `selectionRevision`: unsigned 64-bit integer
`read_pet_runtime_config` | main thread | `petId`: text
`pet_action_board` | task | `petId`: text
`pet_action_op` | task | `petId`: text, `clipKey`: text, `op`: text
`delete_local_pet_action` | main thread | `petId`: text, `clipKey`: text
`download_pet_action_video` | task | `url`: text, `fileName`: text
`export_local_action_zip` | task | `petId`: text, `clipKey`: text
`export_local_action_raw` | task | `petId`: text, `clipKey`: text
`search_web` | main thread | `query`: text, `engine`: text
`get_account_state` | main thread | none
`start_account_login` | task | none
`cancel_account_login` | main thread | none
`sign_out_account` | task | none
`get_account_credits` | task | `forceRefresh`: optional boolean
`get_account_entitlements` | task | `forceRefresh`: optional boolean
`get_premium_pack_plan` | task | none
`create_premium_pack_checkout` | task | `petId`: optional text, `petName`: optional text, `premiumPetCount`: optional count
`refresh_pet_library` | task | none
`get_pet_library_snapshot` | main thread | none
`list_installed_pets` | main thread | none
`select_pet` | main thread | `petId`: text
`refresh_current_pet` | main thread | none
`load_default_package` | main thread | none
`pet_needs_adoption` | main thread | `petId`: text
`adopt_pet` | task | `petId`: text, `name`: optional text
`get_adoption_basics_batch` | main thread | `petId`: text
`save_adoption_basics_batch` | main thread | `batch`: `AdoptionBasicsBatch`
`install_account_pet` | main thread | `petId`: text, `name`: text, `species`: optional text, `avatarDataUrl`: optional text
`set_pet_display_name` | main thread | `petId`: text, `name`: text
`update_pet_profile` | main thread | `petId`: text, `name`: text, `species`: text, `breed`: optional text, `sex`: optional text, `createdAtMs`: signed 64-bit integer
`fetch_catalog_actions` | task | `petId`: text
`read_catalog_actions_cache` | main thread | `petId`: text
`teach_action` | task | `petId`: text, `actionKey`: text, `mode`: optional text, `forceNew`: optional boolean
`list_action_states` | main thread | `petId`: text
`get_teach_queue_snapshot` | main thread | none
`list_local_action_clips` | main thread | `petId`: text
`list_local_action_sources` | main thread | `petId`: text
`get_local_action_clip` | main thread | `petId`: text, `clipKey`: text
`start_screenshot` | task | none
`screenshot_ready` | main thread | calling window
`get_screenshot_payload` | main thread | calling window
`finish_screenshot` | task | `input`: `FinishScreenshotInput`
`close_pinned_screenshot` | main thread | none
`check_app_update` | task | none
`check_app_update_background` | task | none
`get_app_update_state` | main thread | none
`run_app_update` | task | none
`exit_app_for_update` | main thread | none
`dismiss_dev_update_simulation` | main thread | none
)";

// One argument as the listing gives it, with its wording already turned into an ArgKind by
// kind_of.
struct ExpectedArg {
    std::string key;
    ArgKind kind;
};

struct Expected {
    std::string name;
    RunMode mode;
    std::vector<ExpectedArg> args;
    // Kept apart from args because the listing gives it as a note on the command, with no key or
    // kind.
    bool calling_window;
};

// Strips spaces only, not tabs or line ends. A string of nothing but spaces gives an empty one,
// which must be checked first because both searches then return npos. For " a b " the bounds are 1
// and 3, so substr(1, 3) gives "a b".
std::string trim(std::string s) {
    auto b = s.find_first_not_of(' ');
    auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string unquote(std::string s) {
    s = trim(s);
    // Both backticks must be there, and the size check keeps a lone backtick from counting as its
    // own pair. Other text comes back trimmed but otherwise unchanged.
    if (s.size() >= 2 && s.front() == '`' && s.back() == '`') return s.substr(1, s.size() - 2);
    return s;
}

// Turns the listing's wording into a kind: the exact phrases first, then the forms recognised by
// how they begin. The text must not be empty, because front() is read further down.
ArgKind kind_of(const std::string& text) {
    static const std::map<std::string, ArgKind> plain = {
        {"text", ArgKind::Text},
        {"optional text", ArgKind::OptText},
        {"boolean", ArgKind::Bool},
        {"optional boolean", ArgKind::OptBool},
        {"number", ArgKind::Number},
        {"optional number", ArgKind::OptNumber},
        {"count", ArgKind::Count},
        {"optional count", ArgKind::OptCount},
        {"unsigned 64-bit integer", ArgKind::U64},
        {"optional unsigned 64-bit integer", ArgKind::OptU64},
        {"signed 64-bit integer", ArgKind::I64},
    };
    if (auto it = plain.find(text); it != plain.end()) return it->second;
    // Matched by its beginning because the rows add an explanation in brackets after the words
    // "JSON value".
    if (text.rfind("JSON value", 0) == 0) return ArgKind::JsonValue;
    if (text.rfind("list of `", 0) == 0) return ArgKind::RecordList;
    // A backtick at the start means a named record. The name is not looked at, so `PetMenuAnchor`
    // and `BubbleMessage` both give Record.
    if (text.front() == '`') return ArgKind::Record;
    // Fails the running test but lets the parsing go on, so one run can report several unknown
    // wordings. A new kind in the listing needs an entry in this function.
    ADD_FAILURE() << "unknown kind in listing: " << text;
    return ArgKind::JsonValue;
}

// Reads the listing row by row into the form that the table test compares. For the first row the
// name is open_url, the mode is Main and the one argument is url of kind Text.
std::vector<Expected> parse_listing() {
    std::vector<Expected> out;
    std::istringstream in(kListing);
    std::string line;
    while (std::getline(in, line)) {
        // The raw string begins with a line break, so the first line read is empty and has to be
        // skipped.
        if (trim(line).empty()) continue;
        auto bar1 = line.find('|');
        auto bar2 = line.find('|', bar1 + 1);
        Expected e;
        e.name = unquote(line.substr(0, bar1));
        auto mode = trim(line.substr(bar1 + 1, bar2 - bar1 - 1));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one. A wrong mode is reported here and then read as Main.
        EXPECT_TRUE(mode == "main thread" || mode == "task") << line;
        e.mode = mode == "task" ? RunMode::Task : RunMode::Main;
        auto args = trim(line.substr(bar2 + 1));
        e.calling_window = false;
        // The longer ending is tried first. It also ends in "calling window", so trying the short
        // one first would leave a stray semicolon on the last argument and spoil its kind.
        for (std::string suffix : {"; calling window", "calling window"}) {
            // The length is checked before the subtraction, which is unsigned and would wrap round
            // for arguments shorter than the suffix.
            if (args.size() >= suffix.size() && args.compare(args.size() - suffix.size(), suffix.size(), suffix) == 0) {
                e.calling_window = true;
                args = trim(args.substr(0, args.size() - suffix.size()));
                break;
            }
        }
        // Arguments are empty here when the row said only "calling window"; like "none", that
        // means an empty list.
        if (!args.empty() && args != "none") {
            std::size_t pos = 0;
            while (pos < args.size()) {
                // Splitting where a backtick follows the comma keeps a comma inside an explanation
                // from starting a new argument. In "`screenX`: number, `screenY`: number" the
                // comma is at 17, and the next round starts at 19, on the backtick.
                auto comma = args.find(", `", pos);
                auto part = args.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                // The first colon and space part the key from the kind. For "`screenX`: number"
                // that is position 9, so the key is taken from the first 9 characters and the kind
                // from position 11 on.
                auto colon = part.find(": ");
                e.args.push_back({unquote(part.substr(0, colon)), kind_of(trim(part.substr(colon + 2)))});
                pos = comma == std::string::npos ? args.size() : comma + 2;
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// The table is the union of what the subsystems declare, so rows are matched by name; the
// listing and the table must still hold the same 99 commands.
TEST(CommandTable, MatchesTheProtocolListingRowByRow) {
    auto expected = parse_listing();
    auto table = command_table();
    // The sizes are settled before the rows. With equal sizes, distinct names and a match for
    // every listed name, the table has no room for a command that the listing lacks.
    ASSERT_EQ(expected.size(), 99u);
    ASSERT_EQ(table.size(), expected.size());
    for (const auto& want : expected) {
        // Adds the command's name to the failures below, which otherwise show only the two values
        // that differ.
        SCOPED_TRACE(want.name);
        const CommandSpec* found = find_command(want.name);
        // An ASSERT because the pointer is dereferenced next; a missing command ends the test at
        // once.
        ASSERT_NE(found, nullptr);
        const auto& got = *found;
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.calling_window, want.calling_window);
        // The loop below indexes both lists with the same counter, so a different length has to
        // stop the test here.
        ASSERT_EQ(got.args.size(), want.args.size());
        // Arguments are compared by position, so their order is part of the contract as well; the
        // dispatcher reports the first failing argument in declared order.
        for (std::size_t a = 0; a < want.args.size(); ++a) {
            EXPECT_EQ(got.args[a].key, want.args[a].key);
            EXPECT_EQ(got.args[a].kind, want.args[a].kind) << want.args[a].key;
        }
    }
}

// Totals worked out from the table alone. Adding, removing or renaming a command can change
// several of these numbers, and the listing above has to change with it.
TEST(CommandTable, CountsAndNameShapes) {
    auto table = command_table();
    std::set<std::string_view> names;
    int main_thread = 0, calling_window = 0;
    std::set<std::size_t> lengths;
    for (const auto& spec : table) {
        names.insert(spec.name);
        lengths.insert(spec.name.size());
        if (spec.mode == RunMode::Main) ++main_thread;
        if (spec.calling_window) ++calling_window;
        // Compares addresses, not contents: the lookup must return the very row that the table
        // lists. This holds only while command_table() gives a view of shared rows and not a fresh
        // copy.
        EXPECT_EQ(find_command(spec.name), &spec);
    }
    // A set drops duplicates, so a name declared twice would bring this below the size of the
    // table.
    EXPECT_EQ(names.size(), 99u);
    EXPECT_EQ(main_thread, 68);
    EXPECT_EQ(99 - main_thread, 31);
    EXPECT_EQ(calling_window, 18);
    // The shortest name has 8 characters, such as open_url, and the longest 36, such as
    // get_pending_control_panel_navigation.
    EXPECT_EQ(*lengths.begin(), 8u);
    EXPECT_EQ(*lengths.rbegin(), 36u);
    // No name may have one of these lengths, although they lie between the shortest and the
    // longest.
    for (std::size_t absent : {11u, 30u, 32u, 34u, 35u}) EXPECT_FALSE(lengths.contains(absent)) << absent;
    int fifteen = 0;
    // The comparison is a bool and adds 1 for each name of 15 characters, such as hide_pet_window.
    for (const auto& spec : table) fifteen += spec.name.size() == 15;
    EXPECT_EQ(fifteen, 13);
}

}  // namespace
}  // namespace tovalin
