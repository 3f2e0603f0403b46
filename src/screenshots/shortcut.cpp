/*
 * Keeps one global accelerator bound to taking a screenshot, and lets the preferences change it
 * through the ScreenshotShortcut port. A press starts the capture coroutine on the runtime; its
 * failure goes to stderr because no caller waits for it. The record of the current accelerator is
 * guarded by the state's mutex, which is held throughout a change.
 */
#include <cstdio>

#include "app/app.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "platform/global_shortcut.hpp"
#include "screenshots/screenshots.hpp"

namespace tovalin {

namespace {

asio::awaitable<void> shortcut_screenshot(App& app) {
    auto taken = co_await take_screenshot(app);
    if (!taken) {
        auto line = "screenshot: " + taken.error() + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace

Status register_screenshot_shortcut(App& app, std::string_view text) {
    auto parsed = TRY(platform::parse_accelerator(text));
    auto& state = screenshot_state(app);
    std::lock_guard lock(state.shortcut_mutex);
    // Setting the current accelerator again succeeds without asking the desktop for a combination
    // this application already holds.
    if (state.shortcut == parsed) return {};
    auto& shortcuts = global_shortcuts(app);
    auto registered = shortcuts.register_shortcut(parsed, [&app](bool pressed) {
        // Key releases are ignored, so a press and its release start one screenshot.
        if (pressed) app.runtime().spawn(shortcut_screenshot(app));
    });
    // The new combination is registered before the old one is released, so a refusal leaves the
    // earlier shortcut working and recorded.
    if (!registered) return registered;
    auto earlier = std::exchange(state.shortcut, parsed);
    // An earlier combination that cannot be released keeps starting screenshots too.
    if (earlier) (void)shortcuts.unregister_shortcut(*earlier);
    return {};
}

namespace {

class ScreenshotShortcutRegistrar final : public ScreenshotShortcut {
public:
    explicit ScreenshotShortcutRegistrar(App& app) : m_app(app) {}
    Status register_accelerator(std::string_view accelerator) override {
        return register_screenshot_shortcut(m_app, accelerator);
    }

private:
    App& m_app;
};

}  // namespace

std::unique_ptr<ScreenshotShortcut> make_screenshot_shortcut(App& app) {
    return std::make_unique<ScreenshotShortcutRegistrar>(app);
}

}  // namespace tovalin
