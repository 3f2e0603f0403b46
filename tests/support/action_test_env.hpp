#pragma once
// An App with a migrated database and an empty action runtime, whose ports are fakes: an
// account the test sets, job starters that record the jobs, and a hand-driven wall clock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/ports.hpp"
#include "support/db_test_env.hpp"

namespace tovalin::test {

class FakeAccount : public ActionAccountPort {
public:
    ActionAccountView auth_snapshot() const override {
        std::lock_guard lock(m_mutex);
        return m_view;
    }
    std::uint64_t account_generation() const override { return m_generation.load(); }
    std::optional<std::string> bearer_token() const override {
        std::lock_guard lock(m_mutex);
        return m_bearer;
    }
    void set(bool signed_in, std::optional<std::string> role) {
        std::lock_guard lock(m_mutex);
        m_view = {signed_in, std::move(role)};
    }
    void set_bearer(std::optional<std::string> bearer) {
        std::lock_guard lock(m_mutex);
        m_bearer = std::move(bearer);
    }
    // Another account (or none): the generation moves on.
    void bump_generation() { m_generation.fetch_add(1); }

private:
    mutable std::mutex m_mutex;
    ActionAccountView m_view;
    std::optional<std::string> m_bearer;
    std::atomic<std::uint64_t> m_generation{1};
};

// Records every job a dispatch pass starts.
struct StartedJobs {
    std::mutex mutex;
    std::vector<ActionJob> generation;
    std::vector<ActionJob> processing;
    std::size_t generation_count();
    std::size_t processing_count();
};

// The `pet_action` row as "task_id|raw_url|playable_path|updated_at_ms" through the sqlite3 tool
// ("" without a row), so what a test reads is what the file holds.
std::string pet_action_row_via_sqlite3(const std::filesystem::path& db, const std::string& pet_id,
                                       const std::string& key);

struct ActionTestApp : DbTestApp {
    std::shared_ptr<FakeAccount> account = std::make_shared<FakeAccount>();
    std::shared_ptr<StartedJobs> started = std::make_shared<StartedJobs>();
    std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000'000);
    std::string pet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";

    void SetUp() override;
    // Runs every dispatch pass kicked so far (the run time has one worker: handlers run in order).
    void settle();
    std::filesystem::path pet_directory();
    // The `pet_action` row as "task_id|raw_url|playable_path|updated_at_ms" through the sqlite3 tool.
    std::string row_via_sqlite3(const std::string& key);
    std::vector<Json> events_named(const std::string& name) const;
};

}  // namespace tovalin::test
