/*
 * Connects the subsystems by giving the App one small adapter for each port, so that callers
 * depend on an interface and the adapter forwards to the owning subsystem. Most adapters keep a
 * reference to the App and no other state, so the App must outlive them. wire_app installs the
 * adapters first, then the event subscribers, and finally logs the ports served by placeholders. A
 * separate table of port types lets the same set be inspected and checked afterwards; it has to be
 * kept in step with wire_app by hand.
 */
#include "program/wiring.hpp"

#include <atomic>
#include <functional>

#include "action_lifecycle/clip_runtime.hpp"
#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/generation.hpp"
#include "action_lifecycle/jobs/poller.hpp"
#include "action_lifecycle/jobs/processing.hpp"
#include "action_lifecycle/ports.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/startup.hpp"
#include "app/app.hpp"
#include "app/update_gate.hpp"
#include "auth/account_data.hpp"
#include "auth/library_session.hpp"
#include "auth/ports.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "i18n/i18n.hpp"
#include "local_clips/media_jobs.hpp"
#include "local_clips/runtime_port.hpp"
#include "pet_library/adoption.hpp"
#include "pet_library/library_state.hpp"
#include "pet_library/list_sync.hpp"
#include "pet_runtime/ports.hpp"
#include "pet_runtime/selection.hpp"
#include "pet_runtime/visibility.hpp"
#include "preferences/preferences.hpp"
#include "preferences/screenshot_shortcut.hpp"
#include "program/setup_ports.hpp"
#include "program/startup_snapshot.hpp"
#include "screenshots/screenshots.hpp"
#include "tray/pet_visibility.hpp"
#include "tray/tray.hpp"
#include "updates/install.hpp"
#include "updates/setup.hpp"

namespace tovalin {

namespace {

// The tray's show/hide item and icon click, on the pet on the desktop.
class PetRuntimeVisibility final : public PetVisibility {
public:
    explicit PetRuntimeVisibility(App& app) : m_app(app) {}
    Status store_and_apply(bool visible) override { return store_and_apply_pet_visibility(m_app, visible); }
    Status request_reveal() override {
        // TRY passes a failure on to the tray; the value of a successful reveal is dropped,
        // because the port reports only a Status.
        TRY(request_pet_reveal(m_app, "pet"));
        return {};
    }

private:
    App& m_app;
};

// select_pet's "listed" test reads the pet library's merged list.
class LibraryListedPets final : public ListedPets {
public:
    explicit LibraryListedPets(App& app) : m_app(app) {}
    bool is_listed(std::string_view pet_id) override { return pet_is_listed(m_app, pet_id); }

private:
    App& m_app;
};

// A clip the listing finds on disk makes its action ready in the action runtime.
class ActionClipListingLifecycle final : public ClipListingLifecycle {
public:
    explicit ActionClipListingLifecycle(App& app) : m_app(app) {}
    // The port returns nothing, so the outcome of the event is discarded and a refused event does
    // not stop the listing. The path is copied into the event, as the view may not outlive the
    // call.
    void clip_ready(std::string_view pet_id, std::string_view clip_key, std::string_view playable_path) override {
        (void)apply_lifecycle_event(m_app, pet_id, clip_key, ev::Ready{std::nullopt, std::string(playable_path)});
    }

private:
    App& m_app;
};

// The account session empties the pet library's cache of private pets.
class LibraryPrivatePetList final : public PrivatePetListCachePort {
public:
    explicit LibraryPrivatePetList(App& app) : m_app(app) {}
    // The qualified name is needed: inside the class the unqualified one finds this member, which
    // takes no argument, instead of the free function.
    void clear_private_pet_list_cache() override { tovalin::clear_private_pet_list_cache(m_app); }

private:
    App& m_app;
};

// Set-up's step of the updater.
class AppUpdaterSetup final : public UpdaterSetup {
public:
    explicit AppUpdaterSetup(App& app) : m_app(app) {}
    void register_updater() override { setup_updates(m_app); }

private:
    App& m_app;
};

// Set-up's steps of the action runtime.
class AppActionRuntimeSetup final : public ActionRuntimeSetup {
public:
    explicit AppActionRuntimeSetup(App& app) : m_app(app) {}
    // The action ports are built when set-up reaches this step, not while wire_app runs.
    void register_runtime_states() override { setup_action_runtime(m_app, production_action_ports(m_app)); }
    void restore_action_runtime() override { tovalin::restore_action_runtime(m_app); }
    // Goes through the port rather than straight to spawn_action_poller, so whichever ActionPoller
    // the App was given is the one started.
    void start_action_poller() override { m_app.port<ActionPoller>().start(m_app); }
    void resume_cloud_tasks() override { resume_pending_cloud_tasks(m_app); }
    void kick_action_dispatch() override { tovalin::kick_action_dispatch(m_app); }

private:
    App& m_app;
};

// The interface language is the stored `locale` preference.
class StoredUiLocale final : public UiLocaleSource {
public:
    explicit StoredUiLocale(const App& app) : m_app(app) {}
    Result<std::string> read_locale() const override {
        // A failed read of the preferences is returned to the caller; no default language is
        // chosen here.
        auto stored = TRY(load_preferences_snapshot(m_app));
        return stored.locale;
    }

private:
    const App& m_app;
};

// A generation job runs its generation task.
class GenerationTasks final : public GenerationJobs {
public:
    // The job is moved into the task, which becomes its owner.
    void start(App& app, ActionJob job) override { spawn_generation_task(app, std::move(job)); }
};

// A processing job runs its processing task.
class ProcessingTasks final : public ProcessingJobs {
public:
    void start(App& app, ActionJob job) override { spawn_processing_task(app, std::move(job)); }
};

// One poller of the cloud tasks for the life of the process.
class CloudTaskPoller final : public ActionPoller {
public:
    void start(App& app) override { spawn_action_poller(app); }
};

// The update install holds back media work through the application's media job gate.
class MediaJobGateHold final : public MediaJobHold {
public:
    // The gate is looked up once, while wire_app builds this adapter, and the reference is then
    // used for block, active and unblock alike, so the three calls act on the same gate.
    explicit MediaJobGateHold(App& app) : m_gate(media_job_gate(app)) {}
    void block() override { block_media_jobs(m_gate); }
    std::size_t active() const override { return static_cast<std::size_t>(active_media_jobs(m_gate)); }
    void unblock() override { unblock_media_jobs(m_gate); }

private:
    MediaJobGate& m_gate;
};

// The install replaces the executable run() started from and restarts into the new one.
class RunningProgram final : public ProgramRestart {
public:
    explicit RunningProgram(ProgramProcess process) : m_process(std::move(process)) {}
    std::filesystem::path executable() const override { return m_process.executable; }
    Status restart(const std::filesystem::path& executable) override {
        // An unset restart callable becomes an ordinary failure that the install can report,
        // instead of being called.
        if (!m_process.restart) return fail("restart is not available");
        return m_process.restart(executable);
    }

private:
    ProgramProcess m_process;
};

// Adoption asks the account's entitlements loader.
class AccountPremiumEntitlements final : public PremiumEntitlements {
public:
    explicit AccountPremiumEntitlements(App& app) : m_app(app) {}
    asio::awaitable<Result<PremiumEntitlement>> load(bool force_refresh) override {
        auto loaded = co_await load_account_entitlements(m_app, force_refresh);
        // Two kinds of error stay apart: a load that fails outright fails the Result, while an
        // error delivered along with the entitlements travels inside the value, next to the
        // premium flag.
        if (!loaded) co_return fail(std::move(loaded).error());
        co_return PremiumEntitlement{loaded->premium, std::move(loaded->error)};
    }

private:
    App& m_app;
};

// One row of the port table. The two functions hide the port's type, so ports of unrelated types
// can sit in one vector and be examined in a loop.
struct PortEntry {
    const char* name;
    std::function<bool(const App&)> provided;
    std::function<const Placeholder*(const App&)> placeholder;
};

// Builds the row for port type P. The name is passed in as text because it is what the log lines
// and the check's error message show.
template <class P>
PortEntry entry(const char* name) {
    return {name, [](const App& app) { return app.has_port<P>(); },
            [](const App& app) -> const Placeholder* {
                // The port interfaces need not derive from Placeholder: dynamic_cast looks at the
                // object's real class and gives null for a real provider. A port that is not
                // provided also gives null, so the caller needs `provided` to tell the two apart.
                return app.has_port<P>() ? dynamic_cast<const Placeholder*>(&app.port<P>()) : nullptr;
            }};
}

// Built on the first call and kept for the life of the process. The order decides which missing
// port check_ports names first. A port given in wire_app but absent here would be neither checked
// nor logged.
const std::vector<PortEntry>& ports() {
    static const std::vector<PortEntry> list = {
        entry<UpdateGate>("UpdateGate"),
        entry<ScreenshotShortcut>("ScreenshotShortcut"),
        entry<PetVisibility>("PetVisibility"),
        entry<PrivatePetListCachePort>("PrivatePetListCachePort"),
        entry<MediaJobHold>("MediaJobHold"),
        entry<ProgramRestart>("ProgramRestart"),
        entry<LibrarySessionPort>("LibrarySessionPort"),
        entry<ListedPets>("ListedPets"),
        entry<ClipListingLifecycle>("ClipListingLifecycle"),
        entry<ClipRuntimePort>("ClipRuntimePort"),
        entry<UiLocaleSource>("UiLocaleSource"),
        entry<GenerationJobs>("GenerationJobs"),
        entry<ProcessingJobs>("ProcessingJobs"),
        entry<ActionPoller>("ActionPoller"),
        entry<PremiumEntitlements>("PremiumEntitlements"),
        entry<UpdaterSetup>("UpdaterSetup"),
        entry<ActionRuntimeSetup>("ActionRuntimeSetup"),
    };
    return list;
}

}  // namespace

namespace {
// The action commands act only on pets of the local table.
class PetRuntimeAdoptedPet final : public AdoptedPetPort {
public:
    explicit PetRuntimeAdoptedPet(App& app) : m_app(app) {}
    Status require_adopted_pet(std::string_view pet_id) const override {
        return tovalin::require_adopted_pet(m_app, pet_id);
    }

private:
    App& m_app;
};
}  // namespace

ActionLifecyclePorts production_action_ports(App& app) {
    ActionLifecyclePorts ports;
    ports.account = make_action_account(app);
    // Shared ownership lets the action runtime keep the port for as long as it holds a copy of the
    // struct.
    ports.adopted_pet = std::make_shared<PetRuntimeAdoptedPet>(app);
    return ports;
}

// The providers are installed before the placeholder log at the end, which looks at what each port
// holds by then.
void wire_app(App& app, ProgramProcess process) {
    app.provide<UpdateGate>(make_app_update_gate(app));
    app.provide<ScreenshotShortcut>(make_screenshot_shortcut(app));
    app.provide<PetVisibility>(std::make_unique<PetRuntimeVisibility>(app));
    app.provide<ListedPets>(std::make_unique<LibraryListedPets>(app));
    app.provide<ClipListingLifecycle>(std::make_unique<ActionClipListingLifecycle>(app));
    app.provide<PrivatePetListCachePort>(std::make_unique<LibraryPrivatePetList>(app));
    app.provide<LibrarySessionPort>(make_library_session(app));
    app.provide<ClipRuntimePort>(std::make_unique<ActionClipRuntime>(app));
    app.provide<UiLocaleSource>(std::make_unique<StoredUiLocale>(app));
    app.provide<GenerationJobs>(std::make_unique<GenerationTasks>());
    app.provide<ProcessingJobs>(std::make_unique<ProcessingTasks>());
    app.provide<ActionPoller>(std::make_unique<CloudTaskPoller>());
    app.provide<MediaJobHold>(std::make_unique<MediaJobGateHold>(app));
    // process is moved into the adapter, so it must not be read after this line.
    app.provide<ProgramRestart>(std::make_unique<RunningProgram>(std::move(process)));
    app.provide<PremiumEntitlements>(std::make_unique<AccountPremiumEntitlements>(app));
    app.provide<UpdaterSetup>(std::make_unique<AppUpdaterSetup>(app));
    app.provide<ActionRuntimeSetup>(std::make_unique<AppActionRuntimeSetup>(app));
    // Keeps the start-up snapshot's pets in step with the library. The handler captures the App by
    // reference and creates the snapshot state if nothing has used it yet.
    app.events().subscribe<PetsRefreshed>(
        [&app](const PetsRefreshed& refreshed) { update_startup_snapshot_pets(app, refreshed.items); });

    subscribe_tray(app);
    subscribe_pet_selection(app);

    static std::atomic<bool> logged{false};
    // exchange returns the old value, so only the first call in the process gets false and writes
    // the lines, even when several Apps are wired.
    if (!logged.exchange(true)) {
        for (const auto& state : port_states(app))
            if (!state.placeholder.empty())
                DebugLog::app.write("port " + state.port + " has a placeholder: " + state.placeholder);
    }
}

std::vector<PortState> port_states(const App& app) {
    std::vector<PortState> out;
    for (const auto& port : ports()) {
        PortState state{port.name, port.provided(app), {}};
        // The name stays empty both for a real provider and for a missing port.
        if (const auto* placeholder = port.placeholder(app)) state.placeholder = placeholder->placeholder_name();
        out.push_back(std::move(state));
    }
    return out;
}

// Stops at the first gap in table order: with ListedPets and ActionPoller both missing, the
// message is "port ListedPets is not provided". A placeholder counts as provided.
Status check_ports(const App& app) {
    for (const auto& state : port_states(app))
        if (!state.provided) return fail("port {} is not provided", state.port);
    return {};
}

}  // namespace tovalin
