/*
 * Lets local clip work use the action runtime through ClipRuntimePort, by forwarding to the
 * runtime's own functions. States go back reduced to attempt id and phase, and clip events are
 * widened to the runtime's event type on the way in. Work that must not outlive its attempt goes
 * through while_attempt_runs.
 */
#include "action_lifecycle/clip_runtime.hpp"

#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/stage_timing.hpp"
#include "core/try.hpp"

namespace tovalin {

namespace {

ClipAttemptState clip_state(const ActionRuntime& runtime) {
    return {runtime.attempt_id, runtime.phase};
}

// Every event clip work sends is one of the runtime's own.
LifecycleEvent lifecycle_event(const ClipLifecycleEvent& event) {
    // The fixed return type converts whichever alternative is held; a clip event that
    // LifecycleEvent cannot hold fails to compile.
    return std::visit([](const auto& e) -> LifecycleEvent { return e; }, event);
}

}  // namespace

Result<ClipAttemptState> ActionClipRuntime::current_attempt(std::string_view pet_id, std::string_view clip_key) {
    auto runtime = TRY(get_action_runtime(m_app, pet_id, clip_key));
    return clip_state(runtime);
}

Result<ClipAttemptState> ActionClipRuntime::apply_event(std::string_view pet_id, std::string_view clip_key,
                                                        const ClipLifecycleEvent& event) {
    auto runtime = TRY(apply_lifecycle_event(m_app, pet_id, clip_key, lifecycle_event(event)));
    return clip_state(runtime);
}

Status ActionClipRuntime::while_attempt_runs(std::string_view pet_id, std::string_view clip_key,
                                             std::string_view attempt_id, const AttemptStep& step) {
    // Held until the step returns, so no other holder of the guard can change the attempt between
    // check and step. Rows are loaded before the lookup, so a missing entry means the action is
    // gone, while one on another attempt means cancelled.
    RuntimeGuard guard(m_app);
    TRY(load_pet_action_rows(m_app, guard.map(), pet_id));
    auto found = guard.map().find(std::make_pair(std::string(pet_id), std::string(clip_key)));
    if (found == guard.map().end()) return fail(kActionNoLongerExistsText);
    if (!clip_state(found->second).runs(attempt_id)) return fail(kActionCancelledText);
    // The install asks this under clip_install_lock, where a reset records what it withdrew.
    return step([this, attempt = std::string(attempt_id)] { return !is_attempt_withdrawn(m_app, attempt); });
}

void ActionClipRuntime::enter_timing_stage(std::string_view attempt_id, std::string_view pet_id,
                                           std::string_view clip_key, std::string_view stage) {
    // Qualified because the bare name would find this member and hide the free function.
    tovalin::enter_timing_stage(m_app, attempt_id, pet_id, clip_key, stage);
}

}  // namespace tovalin
