#pragma once
// The action runtime as local clip work sees it: the current attempt and phase of an action,
// its lifecycle events and its stage timing.
#include "local_clips/runtime_port.hpp"

namespace tovalin {

class ActionClipRuntime final : public ClipRuntimePort {
public:
    explicit ActionClipRuntime(App& app) : m_app(app) {}
    Result<ClipAttemptState> current_attempt(std::string_view pet_id, std::string_view clip_key) override;
    Result<ClipAttemptState> apply_event(std::string_view pet_id, std::string_view clip_key,
                                         const ClipLifecycleEvent& event) override;
    // The check and the step under one RuntimeGuard; the step's attempt check reads the
    // attempts a reset withdrew.
    Status while_attempt_runs(std::string_view pet_id, std::string_view clip_key, std::string_view attempt_id,
                              const AttemptStep& step) override;
    void enter_timing_stage(std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                            std::string_view stage) override;

private:
    App& m_app;
};

}  // namespace tovalin
