#pragma once
// Test helpers of the pet library: an App with a migrated database, a test account session
// that keeps the generation rules of the real one, pet rows, and a blocking refresh call.
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "pet_library/library_items.hpp"
#include "pet_library/pet_list.hpp"
#include "pet_library/session_port.hpp"
#include "platform/memory/memory_shell.hpp"
#include "support/temp_home.hpp"

namespace tovalin::test {

// The account session as the pet library sees it: the generation moves on every sign-out and on
// every change of the signed-in user; clearing the session empties the private list cache and
// publishes "account-state-changed" with signedOut.
class TestLibrarySession final : public LibrarySessionPort {
public:
    explicit TestLibrarySession(App& app) : m_app(app) {}

    void sign_in(const std::string& user_id, const std::string& token);
    void sign_out();
    // Signed in by a saved token that the service has not confirmed yet.
    void set_offline_pending(const std::string& token);

    std::uint64_t generation() const override { return m_generation.load(); }
    std::optional<std::string> current_bearer() const override;
    std::optional<Fence> signed_in_fence() override;
    bool store_if_current(std::uint64_t generation, const std::function<void()>& store) override;
    bool clear_local_session_if_current(std::uint64_t generation) override;

    bool signed_in() const;

private:
    void clear_locked();
    App& m_app;
    mutable std::mutex m_gate;
    std::atomic<std::uint64_t> m_generation{0};
    std::string m_status = "signedOut";
    std::string m_user;
    std::optional<std::string> m_token;
};

struct LibraryTestApp : ::testing::Test {
    tovalin::testing::TempHome home;
    platform::MemoryShell shell;
    Runtime runtime{2, 4};
    ApplicationContext context;
    std::unique_ptr<App> app;
    TestLibrarySession* session = nullptr;  // provided to the app, which owns it

    void SetUp() override;
    void TearDown() override;

    // Points the library at loopback origins (the stand-in).
    void use_origins(const std::string& web_api, const std::string& cdn);
    std::expected<std::vector<PetLibraryItem>, PetListSyncError> refresh();

    void sql(const std::string& statement);
    std::string sql_value(const std::string& query);
    // An adopted pet row.
    void insert_pet(const std::string& id, const std::string& name, std::int64_t created_at = 1,
                    const std::optional<std::string>& pet_config = std::nullopt);
    std::size_t count_events(const std::string& name) const;
};

// One list item as pack JSON.
std::string pack_item_json(const std::string& id, const std::string& species, const std::string& extra = "");

}  // namespace tovalin::test
