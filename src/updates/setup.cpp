#include "updates/setup.hpp"

#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "updates/feed.hpp"
#include "updates/install.hpp"
#include "updates/state.hpp"

namespace tovalin {

namespace {

class AppUpdateGate final : public UpdateGate {
public:
    explicit AppUpdateGate(const App& app) : m_app(app) {}
    // Before set-up registered the updater no check has run, so nothing is required yet.
    bool update_required() const override {
        const auto* updater = m_app.try_state<AppUpdater>();
        return updater && updater->update_required.load();
    }

private:
    const App& m_app;
};

}  // namespace

void setup_updates(App& app) {
    app.manage(std::make_unique<UpdateConfig>(compiled_update_config(app)));
    (void)register_app_updater(app);
    (void)update_install_hooks(app);
}

std::unique_ptr<UpdateGate> make_app_update_gate(const App& app) {
    return std::make_unique<AppUpdateGate>(app);
}

}  // namespace tovalin
