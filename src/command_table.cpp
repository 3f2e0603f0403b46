/*
 * Declares, as compile-time data, each command the pages can call: its name, how it runs, the
 * arguments it takes and whether it concerns the calling window. Each argument list is a named
 * array that one row of the command table refers to, and commands without arguments use empty
 * braces. command_table() hands the finished table out as a read-only view. A new command that
 * takes arguments needs its list above the table and a row in it; nothing here holds state or runs
 * the commands.
 */
#include "dispatcher.hpp"

namespace tovalin {

namespace {

// Argument lists, in the order each command reads them.
constexpr ArgSpec kOpenUrl[] = {{"url", ArgKind::Text}};
// The two trace commands take the same single text but have separate lists, so one can gain an
// argument without changing the other.
constexpr ArgSpec kClientTraceLog[] = {{"line", ArgKind::Text}};
constexpr ArgSpec kClientPetTraceLog[] = {{"line", ArgKind::Text}};
// The only argument of kind JsonValue in the table. Other structured arguments are declared as
// Record or RecordList.
constexpr ArgSpec kPatchPreferences[] = {{"patch", ArgKind::JsonValue}};
// Tasks and reminder rules arrive as whole lists under one name each, not as one call per entry.
constexpr ArgSpec kReplaceTasks[] = {{"tasks", ArgKind::RecordList}};
constexpr ArgSpec kReplaceReminderRules[] = {{"rules", ArgKind::RecordList}};
constexpr ArgSpec kSetLaunchAtLogin[] = {{"enabled", ArgKind::Bool}};
// Beginning and continuing a drag take the same required pair of coordinates, while ending it
// takes one "anchor" record instead.
constexpr ArgSpec kBeginPetDrag[] = {{"screenX", ArgKind::Number}, {"screenY", ArgKind::Number}};
constexpr ArgSpec kDragPetWindow[] = {{"screenX", ArgKind::Number}, {"screenY", ArgKind::Number}};
constexpr ArgSpec kEndPetDrag[] = {{"anchor", ArgKind::Record}};
constexpr ArgSpec kMovePetWindowOrigin[] = {{"x", ArgKind::Number}, {"y", ArgKind::Number}};
// Each coordinate is optional by itself. The list cannot say that x and y belong together, so such
// a rule has to live in the command's own code.
constexpr ArgSpec kResetPetPosition[] = {{"x", ArgKind::OptNumber}, {"y", ArgKind::OptNumber}};
constexpr ArgSpec kSetPetWindowSize[] = {{"width", ArgKind::Number}, {"height", ArgKind::Number}};
// The three passthrough commands share this shape but not their rows: this one runs as a task and
// is marked for the calling window, while the menu and bubble ones run on the main thread without
// the mark.
constexpr ArgSpec kSetCursorPassthrough[] = {{"enabled", ArgKind::Bool}};
constexpr ArgSpec kSetPetMenuCursorPassthrough[] = {{"enabled", ArgKind::Bool}};
constexpr ArgSpec kSetPetBubbleCursorPassthrough[] = {{"enabled", ArgKind::Bool}};
constexpr ArgSpec kSetPetVisible[] = {{"visible", ArgKind::Bool}};
// Hiding may leave out the pet and the revision, whereas revealing requires both. Keep the two
// lists apart even though their argument names match.
constexpr ArgSpec kHidePetWindow[] = {{"petId", ArgKind::OptText}, {"selectionRevision", ArgKind::OptU64}};
constexpr ArgSpec kRevealPetWindow[] = {{"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}};
// The action count may be missing when the menu is shown, but resizing requires it, as the new
// size has no other required input.
constexpr ArgSpec kShowPetMenu[] = {{"anchor", ArgKind::Record}, {"actionCount", ArgKind::OptCount}};
constexpr ArgSpec kResizePetMenu[] = {{"actionCount", ArgKind::Count}, {"hideSeekVisible", ArgKind::OptBool}};
constexpr ArgSpec kShowPetBubble[] = {{"anchor", ArgKind::Record}, {"message", ArgKind::Record}};
constexpr ArgSpec kFitPetBubble[] = {{"width", ArgKind::Number}, {"height", ArgKind::Number}};
// Entering names the session, the pet and the selection revision; leaving needs only the session
// id.
constexpr ArgSpec kEnterHideSeek[] = {
    {"sessionId", ArgKind::Text}, {"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}};
constexpr ArgSpec kExitHideSeek[] = {{"sessionId", ArgKind::Text}};
// Both are optional, so the panel can be opened with no tab and no clip named.
constexpr ArgSpec kOpenControlPanelWindow[] = {{"tab", ArgKind::OptText}, {"clipKey", ArgKind::OptText}};
constexpr ArgSpec kAcknowledgeControlPanelNavigation[] = {{"sequence", ArgKind::U64}};
// The clip key comes before the pet id here, while the other lists with both put the pet id first.
// Commands read their arguments in list order, so swapping these two texts would not show up as a
// wrong kind.
constexpr ArgSpec kPlayPetAction[] = {
    {"clipKey", ArgKind::Text}, {"petId", ArgKind::Text}, {"selectionRevision", ArgKind::U64}};
constexpr ArgSpec kReadPetRuntimeConfig[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kPetActionBoard[] = {{"petId", ArgKind::Text}};
// The operation is plain text, so this list does not limit its values; an unknown one can only be
// turned down by the command itself.
constexpr ArgSpec kPetActionOp[] = {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}, {"op", ArgKind::Text}};
constexpr ArgSpec kDeleteLocalPetAction[] = {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}};
constexpr ArgSpec kDownloadPetActionVideo[] = {{"url", ArgKind::Text}, {"fileName", ArgKind::Text}};
// The zip and raw exports take the same pair, pet first and clip second, and both run as tasks.
constexpr ArgSpec kExportLocalActionZip[] = {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}};
constexpr ArgSpec kExportLocalActionRaw[] = {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}};
constexpr ArgSpec kSearchWeb[] = {{"query", ArgKind::Text}, {"engine", ArgKind::Text}};
// Credits and entitlements are held in caches of the account session, and both commands take this
// optional flag under the same name.
constexpr ArgSpec kGetAccountCredits[] = {{"forceRefresh", ArgKind::OptBool}};
constexpr ArgSpec kGetAccountEntitlements[] = {{"forceRefresh", ArgKind::OptBool}};
// The same three optional values, in the same order, as the members of PremiumCheckoutRequest. A
// change to that struct's members needs a matching change here.
constexpr ArgSpec kCreatePremiumPackCheckout[] = {
    {"petId", ArgKind::OptText}, {"petName", ArgKind::OptText}, {"premiumPetCount", ArgKind::OptCount}};
constexpr ArgSpec kSelectPet[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kPetNeedsAdoption[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kAdoptPet[] = {{"petId", ArgKind::Text}, {"name", ArgKind::OptText}};
// Reading a batch takes only the pet id, while saving takes one record named "batch" with no
// separate pet id beside it.
constexpr ArgSpec kGetAdoptionBasicsBatch[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kSaveAdoptionBasicsBatch[] = {{"batch", ArgKind::Record}};
// Here the optional arguments come last and the species may be missing. Updating a profile
// requires the species.
constexpr ArgSpec kInstallAccountPet[] = {{"petId", ArgKind::Text},
                                          {"name", ArgKind::Text},
                                          {"species", ArgKind::OptText},
                                          {"avatarDataUrl", ArgKind::OptText}};
constexpr ArgSpec kSetPetDisplayName[] = {{"petId", ArgKind::Text}, {"name", ArgKind::Text}};
// An optional argument need not be last: breed and sex stand fourth and fifth of six, before the
// required createdAtMs. That one is the table's only I64; revisions and sequences use U64.
constexpr ArgSpec kUpdatePetProfile[] = {{"petId", ArgKind::Text},   {"name", ArgKind::Text},
                                         {"species", ArgKind::Text}, {"breed", ArgKind::OptText},
                                         {"sex", ArgKind::OptText},  {"createdAtMs", ArgKind::I64}};
constexpr ArgSpec kFetchCatalogActions[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kReadCatalogActionsCache[] = {{"petId", ArgKind::Text}};
// Only the pet and the action are required. The mode is free text as far as this list goes, and
// forceNew may be left out.
constexpr ArgSpec kTeachAction[] = {
    {"petId", ArgKind::Text}, {"actionKey", ArgKind::Text}, {"mode", ArgKind::OptText}, {"forceNew", ArgKind::OptBool}};
constexpr ArgSpec kListActionStates[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kListLocalActionClips[] = {{"petId", ArgKind::Text}};
constexpr ArgSpec kListLocalActionSources[] = {{"petId", ArgKind::Text}};
// Listing clips needs the pet alone, but fetching one also needs its clip key.
constexpr ArgSpec kGetLocalActionClip[] = {{"petId", ArgKind::Text}, {"clipKey", ArgKind::Text}};
// The whole outcome of a capture travels in one record, so new members inside it need no change to
// this list.
constexpr ArgSpec kFinishScreenshot[] = {{"input", ArgKind::Record}};

// Every command the pages may call: 68 run on the main thread, 30 as tasks. The last field
// marks the commands that act on, or look at, the window that called them.
constexpr CommandSpec kCommands[] = {
    // Application core (6)
    {"open_url", RunMode::Main, kOpenUrl},
    {"client_trace_log", RunMode::Main, kClientTraceLog},
    {"client_pet_trace_log", RunMode::Main, kClientPetTraceLog},
    {"sentry_send_test_message", RunMode::Main, {}},
    {"request_pet_exit", RunMode::Main, {}},
    {"finish_pet_exit", RunMode::Task, {}},
    // Database and preferences (6)
    {"get_preferences", RunMode::Main, {}},
    {"patch_preferences", RunMode::Main, kPatchPreferences},
    {"replace_tasks", RunMode::Main, kReplaceTasks},
    {"replace_reminder_rules", RunMode::Main, kReplaceReminderRules},
    {"set_launch_at_login", RunMode::Main, kSetLaunchAtLogin},
    {"clear_all_app_data", RunMode::Task, {}},
    // Pet windows and runtime (46)
    {"begin_pet_drag", RunMode::Main, kBeginPetDrag, true},
    {"drag_pet_window", RunMode::Main, kDragPetWindow, true},
    {"end_pet_drag", RunMode::Main, kEndPetDrag, true},
    {"move_pet_window_origin", RunMode::Main, kMovePetWindowOrigin, true},
    {"save_pet_position", RunMode::Main, {}, true},
    {"reset_pet_position", RunMode::Task, kResetPetPosition, true},
    {"plan_startup_entrance", RunMode::Main, {}, true},
    {"get_mouse_position", RunMode::Main, {}, true},
    {"get_pet_window_geometry", RunMode::Task, {}, true},
    {"set_pet_window_size", RunMode::Task, kSetPetWindowSize, true},
    {"set_cursor_passthrough", RunMode::Task, kSetCursorPassthrough, true},
    {"set_pet_menu_cursor_passthrough", RunMode::Main, kSetPetMenuCursorPassthrough},
    {"set_pet_bubble_cursor_passthrough", RunMode::Main, kSetPetBubbleCursorPassthrough},
    {"get_pet_visible", RunMode::Main, {}},
    {"set_pet_visible", RunMode::Main, kSetPetVisible},
    {"toggle_pet_visible", RunMode::Main, {}},
    {"hide_pet_window", RunMode::Main, kHidePetWindow, true},
    {"reveal_pet_window", RunMode::Main, kRevealPetWindow, true},
    {"show_pet_menu", RunMode::Task, kShowPetMenu},
    {"hide_pet_menu", RunMode::Main, {}},
    {"reveal_pet_menu", RunMode::Main, {}},
    {"resize_pet_menu", RunMode::Main, kResizePetMenu},
    {"show_pet_bubble", RunMode::Main, kShowPetBubble},
    {"hide_pet_bubble", RunMode::Main, {}},
    {"fit_pet_bubble", RunMode::Main, kFitPetBubble},
    {"get_pet_bubble_message", RunMode::Main, {}},
    {"raise_pet_bubble_if_open", RunMode::Main, {}},
    {"show_scale_panel", RunMode::Main, {}},
    {"hide_scale_panel", RunMode::Main, {}},
    {"enter_hide_seek", RunMode::Main, kEnterHideSeek, true},
    {"exit_hide_seek", RunMode::Main, kExitHideSeek, true},
    {"begin_hide_seek", RunMode::Task, {}},
    {"open_control_panel_window", RunMode::Task, kOpenControlPanelWindow},
    {"hide_control_panel_window", RunMode::Main, {}},
    {"get_pending_control_panel_navigation", RunMode::Main, {}},
    {"acknowledge_control_panel_navigation", RunMode::Main, kAcknowledgeControlPanelNavigation},
    {"runtime_ready", RunMode::Main, {}},
    {"play_pet_action", RunMode::Task, kPlayPetAction},
    {"read_pet_runtime_config", RunMode::Main, kReadPetRuntimeConfig},
    {"pet_action_board", RunMode::Task, kPetActionBoard},
    {"pet_action_op", RunMode::Task, kPetActionOp},
    {"delete_local_pet_action", RunMode::Main, kDeleteLocalPetAction},
    {"download_pet_action_video", RunMode::Task, kDownloadPetActionVideo},
    {"export_local_action_zip", RunMode::Task, kExportLocalActionZip},
    {"export_local_action_raw", RunMode::Task, kExportLocalActionRaw},
    {"search_web", RunMode::Main, kSearchWeb},
    // Account and sign-in (8)
    {"get_account_state", RunMode::Main, {}},
    {"start_account_login", RunMode::Task, {}},
    {"cancel_account_login", RunMode::Main, {}},
    {"sign_out_account", RunMode::Task, {}},
    {"get_account_credits", RunMode::Task, kGetAccountCredits},
    {"get_account_entitlements", RunMode::Task, kGetAccountEntitlements},
    {"get_premium_pack_plan", RunMode::Task, {}},
    {"create_premium_pack_checkout", RunMode::Task, kCreatePremiumPackCheckout},
    // Pet library (15)
    {"refresh_pet_library", RunMode::Task, {}},
    {"get_pet_library_snapshot", RunMode::Main, {}},
    {"list_installed_pets", RunMode::Main, {}},
    {"select_pet", RunMode::Main, kSelectPet},
    {"refresh_current_pet", RunMode::Main, {}},
    {"load_default_package", RunMode::Main, {}},
    {"pet_needs_adoption", RunMode::Main, kPetNeedsAdoption},
    {"adopt_pet", RunMode::Task, kAdoptPet},
    {"get_adoption_basics_batch", RunMode::Main, kGetAdoptionBasicsBatch},
    {"save_adoption_basics_batch", RunMode::Main, kSaveAdoptionBasicsBatch},
    {"install_account_pet", RunMode::Main, kInstallAccountPet},
    {"set_pet_display_name", RunMode::Main, kSetPetDisplayName},
    {"update_pet_profile", RunMode::Main, kUpdatePetProfile},
    {"fetch_catalog_actions", RunMode::Task, kFetchCatalogActions},
    {"read_catalog_actions_cache", RunMode::Main, kReadCatalogActionsCache},
    // Pet actions (3)
    {"teach_action", RunMode::Task, kTeachAction},
    {"list_action_states", RunMode::Main, kListActionStates},
    {"get_teach_queue_snapshot", RunMode::Main, {}},
    // Local clips (3)
    {"list_local_action_clips", RunMode::Main, kListLocalActionClips},
    {"list_local_action_sources", RunMode::Main, kListLocalActionSources},
    {"get_local_action_clip", RunMode::Main, kGetLocalActionClip},
    // Screen capture and pinning (5)
    {"start_screenshot", RunMode::Task, {}},
    {"screenshot_ready", RunMode::Main, {}, true},
    {"get_screenshot_payload", RunMode::Main, {}, true},
    {"finish_screenshot", RunMode::Task, kFinishScreenshot},
    {"close_pinned_screenshot", RunMode::Main, {}},
    // Application updates (6)
    {"check_app_update", RunMode::Task, {}},
    {"check_app_update_background", RunMode::Task, {}},
    {"get_app_update_state", RunMode::Main, {}},
    {"run_app_update", RunMode::Task, {}},
    {"exit_app_for_update", RunMode::Main, {}},
    {"dismiss_dev_update_simulation", RunMode::Main, {}},
};

}  // namespace

// The only way to the table from other source files, as the array sits in an unnamed namespace.
// The view takes its length from the array, so an added row is included without touching a count;
// the totals written in the comments above must be updated by hand, now 68 + 30 = 98. The array
// and the argument lists have static storage, so the view stays valid while the program runs and
// callers need no copy.
std::span<const CommandSpec> command_table() {
    return kCommands;
}

}  // namespace tovalin
