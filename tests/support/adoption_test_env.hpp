#pragma once
// Test helpers of adoption: the library test app with the update gate, a scripted entitlements
// loader that can hold its answer, an environment map for downloads, the pet library commands
// behind the dispatcher, and the pet lists stored straight into the caches.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pet_library/adoption.hpp"
#include "support/fakes.hpp"
#include "support/library_test_env.hpp"

namespace tovalin::test {

// Answers with `answer`; while `hold` is set each call waits until release().
class ScriptedEntitlements final : public PremiumEntitlements {
public:
    explicit ScriptedEntitlements(Runtime& runtime) : m_runtime(runtime) {}
    asio::awaitable<Result<PremiumEntitlement>> load(bool force_refresh) override;

    void set_answer(Result<PremiumEntitlement> answer);
    void hold();
    // Waits until `count` held calls have arrived.
    void wait_until_held(std::size_t count = 1);
    void release();
    std::vector<bool> calls() const;  // the force_refresh of each call

private:
    Result<PremiumEntitlement> answer_now();
    Runtime& m_runtime;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Result<PremiumEntitlement> m_answer = PremiumEntitlement{true, std::nullopt};
    bool m_hold = false;
    std::size_t m_waiting = 0;
    std::vector<bool> m_calls;
};

struct AdoptionTestApp : LibraryTestApp {
    testing::FixedUpdateGate* gate = nullptr;
    ScriptedEntitlements* entitlements = nullptr;
    std::map<std::string, std::string> env;

    void SetUp() override;

    void list(PublicPetPack pack, std::vector<PetListEntry> entries);
    void list_private(std::vector<PetListEntry> entries);
    // A cat of the list; no avatar unless given.
    static PetListEntry listed(const std::string& id, std::vector<DesktopPetListAction> actions = {});

    // A command as a page calls it; waits for the answer, running main-thread work meanwhile.
    std::pair<bool, Json> call(const std::string& command, Json args);
    // Starts a command; `done` turns true once it answered.
    std::shared_ptr<std::pair<bool, Json>> start(const std::string& command, Json args, std::atomic<bool>& done);
    void pump_until(const std::atomic<bool>& done);
    std::pair<bool, Json> adopt(const std::string& id, Json name = nullptr);

    std::string col(const std::string& column, const std::string& id);
    std::size_t count(const std::string& table, const std::string& where = "1");
};

}  // namespace tovalin::test
