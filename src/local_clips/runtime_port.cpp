/*
 * Registers an action runtime port with the application while the caller keeps a share of it. The
 * application takes its port by sole ownership, so the shared one is wrapped in an adapter that
 * passes each call on with its arguments and result unchanged. The adapter's share keeps the
 * wrapped port alive for as long as the adapter itself.
 */
#include "local_clips/runtime_port.hpp"

#include "app/app.hpp"

namespace tovalin {

namespace {
class SharedClipRuntimePort final : public ClipRuntimePort {
public:
    // `inner` must not be null, since the forwarding methods use it without a test.
    explicit SharedClipRuntimePort(std::shared_ptr<ClipRuntimePort> inner) : m_inner(std::move(inner)) {}
    Result<ClipAttemptState> current_attempt(std::string_view pet_id, std::string_view clip_key) override {
        return m_inner->current_attempt(pet_id, clip_key);
    }
    Result<ClipAttemptState> apply_event(std::string_view pet_id, std::string_view clip_key,
                                         const ClipLifecycleEvent& event) override {
        return m_inner->apply_event(pet_id, clip_key, event);
    }
    // The adapter takes no lock; the step runs inside the wrapped port's call.
    Status while_attempt_runs(std::string_view pet_id, std::string_view clip_key, std::string_view attempt_id,
                              const AttemptStep& step) override {
        return m_inner->while_attempt_runs(pet_id, clip_key, attempt_id, step);
    }
    void enter_timing_stage(std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                            std::string_view stage) override {
        m_inner->enter_timing_stage(attempt_id, pet_id, clip_key, stage);
    }

private:
    std::shared_ptr<ClipRuntimePort> m_inner;
};
}  // namespace

void provide_clip_runtime_port(App& app, std::shared_ptr<ClipRuntimePort> port) {
    app.provide<ClipRuntimePort>(std::make_unique<SharedClipRuntimePort>(std::move(port)));
}

ClipRuntimePort& clip_runtime_port(App& app) {
    return app.port<ClipRuntimePort>();
}

}  // namespace tovalin
