#pragma once
// Fakes of the ports that tests put in place of the production wiring's providers.
#include <functional>
#include <string>
#include <vector>

#include "app/update_gate.hpp"
#include "i18n/i18n.hpp"
#include "local_clips/runtime_port.hpp"
#include "preferences/screenshot_shortcut.hpp"
#include "tray/pet_visibility.hpp"
#include "updates/install.hpp"

namespace tovalin::testing {

// The interface language as the test's function answers it, read at every call.
class FunctionUiLocale : public UiLocaleSource {
public:
    explicit FunctionUiLocale(std::function<Result<std::string>()> read) : read(std::move(read)) {}
    Result<std::string> read_locale() const override { return read(); }
    std::function<Result<std::string>()> read;
};

class FixedUpdateGate : public UpdateGate {
public:
    explicit FixedUpdateGate(bool required) : required(required) {}
    bool update_required() const override { return required; }
    bool required;
};

// The install's ports, answered by the test's functions (none given: no jobs, no restart).
struct FakeMediaJobHold : MediaJobHold {
    std::function<void()> on_block, on_unblock;
    std::function<std::size_t()> count;
    void block() override {
        if (on_block) on_block();
    }
    std::size_t active() const override { return count ? count() : 0; }
    void unblock() override {
        if (on_unblock) on_unblock();
    }
};

struct FakeProgramRestart : ProgramRestart {
    std::filesystem::path running;
    std::function<Status(const std::filesystem::path&)> on_restart;
    std::filesystem::path executable() const override { return running; }
    Status restart(const std::filesystem::path& installed) override {
        return on_restart ? on_restart(installed) : fail("restart is not available");
    }
};

// Records what reaches the action runtime; the entry stays as the test sets it.
struct RecordingClipRuntime : ClipRuntimePort {
    ClipAttemptState state;
    std::vector<ClipLifecycleEvent> applied;
    Result<ClipAttemptState> current_attempt(std::string_view, std::string_view) override { return state; }
    Result<ClipAttemptState> apply_event(std::string_view, std::string_view, const ClipLifecycleEvent& e) override {
        applied.push_back(e);
        return state;
    }
    Status while_attempt_runs(std::string_view, std::string_view, std::string_view attempt,
                              const AttemptStep& step) override {
        if (!state.runs(attempt)) return fail(kActionCancelledText);
        return step([this, id = std::string(attempt)] { return state.runs(id); });
    }
    void enter_timing_stage(std::string_view, std::string_view, std::string_view, std::string_view) override {}
};

// Records each accelerator; answers with `fail_with` when it is set.
class RecordingScreenshotShortcut : public ScreenshotShortcut {
public:
    Status register_accelerator(std::string_view accelerator) override {
        accelerators.emplace_back(accelerator);
        if (!fail_with.empty()) return fail(fail_with);
        return {};
    }
    std::vector<std::string> accelerators;
    std::string fail_with;
};

}  // namespace tovalin::testing
