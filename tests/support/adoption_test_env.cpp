/*
 * Runs adoption commands the way a page does, with the entitlement answer, the update gate and the
 * download environment under the test's control. A command goes through the shell to the
 * dispatcher, and its answer comes back through a callback while the test thread keeps draining
 * main-thread work. To change something in the middle of a command, a test calls hold(), start()
 * and wait_until_held(), makes its change, then calls release() and pump_until().
 */
#include "support/adoption_test_env.hpp"

#include "core/runtime.hpp"
#include "pet_library/avatar_download.hpp"
#include "pet_library/commands.hpp"
#include "pet_library/library_state.hpp"
#include "pet_runtime/selection.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"

namespace tovalin::test {

asio::awaitable<Result<PremiumEntitlement>> ScriptedEntitlements::load(bool force_refresh) {
    {
        // The lock ends with this block, so it is not held while the coroutine is suspended. The
        // call is recorded before any holding, so calls() also lists calls still waiting.
        std::lock_guard lock(m_mutex);
        m_calls.push_back(force_refresh);
    }
    // A held answer blocks its thread, so it waits in the blocking pool and leaves the thread
    // running the coroutine free.
    auto wait = m_runtime.blocking([this] { return answer_now(); });
    co_return co_await std::move(wait);
}

Result<PremiumEntitlement> ScriptedEntitlements::answer_now() {
    std::unique_lock lock(m_mutex);
    if (m_hold) {
        ++m_waiting;
        // One condition variable serves both directions: this wakes wait_until_held(), and
        // release() wakes the held calls.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        --m_waiting;
    }
    // Read after the wait, so an answer set during the hold is the one a held call returns.
    return m_answer;
}

void ScriptedEntitlements::set_answer(Result<PremiumEntitlement> answer) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
}

void ScriptedEntitlements::hold() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
}

void ScriptedEntitlements::wait_until_held(std::size_t count) {
    std::unique_lock lock(m_mutex);
    // Counts the calls waiting right now, not all calls so far; the number falls again after
    // release().
    m_changed.wait(lock, [this, count] { return m_waiting >= count; });
}

void ScriptedEntitlements::release() {
    std::lock_guard lock(m_mutex);
    m_hold = false;
    m_changed.notify_all();
}

std::vector<bool> ScriptedEntitlements::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void AdoptionTestApp::SetUp() {
    LibraryTestApp::SetUp();
    for (const auto& config : make_application_context().windows) ASSERT_TRUE(shell.create_window(config));
    auto gate_owned = std::make_unique<testing::FixedUpdateGate>(false);
    // The app takes ownership below; the raw pointer stays usable for as long as the app lives.
    gate = gate_owned.get();
    app->provide<UpdateGate>(std::move(gate_owned));
    auto scripted = std::make_unique<ScriptedEntitlements>(runtime);
    entitlements = scripted.get();
    app->provide<PremiumEntitlements>(std::move(scripted));
    // Looks in `env` at each lookup, so a test can add variables after SetUp(). The returned
    // pointer belongs to the map entry and lasts until that entry is changed or erased.
    app->manage(std::make_unique<DownloadEnvironment>(DownloadEnvironment{[this](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    }}));
    // As the production wiring does: the active pet is shown again once adopted.
    subscribe_pet_selection(*app);
    register_commands(*app, declare_pet_library_commands);
    shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
}

void AdoptionTestApp::list(PublicPetPack pack, std::vector<PetListEntry> entries) {
    tag_public_pet_list_entries(entries, pack);
    pet_library(*app).store_public(pack, std::move(entries));
}

void AdoptionTestApp::list_private(std::vector<PetListEntry> entries) {
    tag_private_pet_list_entries(entries);
    pet_library(*app).store_private(std::move(entries));
}

PetListEntry AdoptionTestApp::listed(const std::string& id, std::vector<DesktopPetListAction> actions) {
    PetListEntry e;
    e.id = id;
    e.display_name = "Listed";
    e.species = "cat";
    e.breed = "tabby";
    e.actions = std::move(actions);
    return e;
}

std::shared_ptr<std::pair<bool, Json>> AdoptionTestApp::start(const std::string& command, Json args,
                                                              std::atomic<bool>& done) {
    auto answer = std::make_shared<std::pair<bool, Json>>();
    // `done` is held by reference and must outlive the answer. It is set after the pair is
    // written, so a thread that sees it true can read the answer.
    shell.invoke("control-panel", command, std::move(args), [answer, &done](bool ok, Json value) {
        *answer = {ok, std::move(value)};
        done = true;
    });
    return answer;
}

void AdoptionTestApp::pump_until(const std::atomic<bool>& done) {
    while (!done) shell.drain(10);
}

std::pair<bool, Json> AdoptionTestApp::call(const std::string& command, Json args) {
    std::atomic<bool> done{false};
    auto answer = start(command, std::move(args), done);
    pump_until(done);
    return *answer;
}

std::pair<bool, Json> AdoptionTestApp::adopt(const std::string& id, Json name) {
    Json args = {{"petId", id}};
    // A null name leaves the key out altogether, so the command gets no "name" rather than a null
    // one.
    if (!name.is_null()) args["name"] = std::move(name);
    return call("adopt_pet", std::move(args));
}

std::string AdoptionTestApp::col(const std::string& column, const std::string& id) {
    // A NULL column gives "<null>" and a missing pet "<no row>", so a test can tell both from an
    // empty string.
    return sql_value("SELECT coalesce(" + column + ", '<null>') FROM pet WHERE id = '" + id + "'");
}

std::size_t AdoptionTestApp::count(const std::string& table, const std::string& where) {
    return std::stoul(sql_value("SELECT count(*) FROM " + table + " WHERE " + where));
}

}  // namespace tovalin::test
