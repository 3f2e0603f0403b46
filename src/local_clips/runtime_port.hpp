#pragma once
// What local clip work needs of the action runtime: the action's current attempt and phase,
// applying a lifecycle event, and entering a stage-timing stage. The action runtime provides
// it at set-up.
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "local_clips/clip_lifecycle.hpp"

namespace tovalin {

class App;

inline constexpr const char* kActionCancelledText = "Action processing was cancelled.";
inline constexpr const char* kActionNoLongerExistsText = "Action no longer exists";

// A step that stores something for an attempt (a cached source, an installed clip). It gets the
// check an install asks under clip_install_lock: false once a reset withdrew the attempt.
using AttemptStep = std::function<Status(const std::function<bool()>& attempt_is_current)>;

class ClipRuntimePort {
public:
    virtual ~ClipRuntimePort() = default;
    // The action's entry under the runtime's own lock (a fresh idle one when it has none).
    virtual Result<ClipAttemptState> current_attempt(std::string_view pet_id, std::string_view clip_key) = 0;
    // Applies the event under the runtime's lock; the entry as the event left it, or a rejection.
    virtual Result<ClipAttemptState> apply_event(std::string_view pet_id, std::string_view clip_key,
                                                 const ClipLifecycleEvent& event) = 0;
    // Runs `step` under the runtime's lock while the action's entry runs the attempt in
    // downloading or processing; "Action no longer exists" without an entry, "Action processing
    // was cancelled." when it runs another attempt or none.
    virtual Status while_attempt_runs(std::string_view pet_id, std::string_view clip_key, std::string_view attempt_id,
                                      const AttemptStep& step) = 0;
    // Enters `stage` in the attempt's stage-timing record (created when missing).
    virtual void enter_timing_stage(std::string_view attempt_id, std::string_view pet_id, std::string_view clip_key,
                                    std::string_view stage) = 0;
};

// The port the application provided at set-up.
ClipRuntimePort& clip_runtime_port(App& app);
// Provides a port that the caller keeps a share of (tests keep their recording fakes).
void provide_clip_runtime_port(App& app, std::shared_ptr<ClipRuntimePort> port);

}  // namespace tovalin
