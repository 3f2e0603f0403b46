/*
 * Sets up an app whose action runtime talks to fakes, so a test decides the account state and the
 * time and sees which jobs a dispatch pass would start. Passes run on the run time's worker and
 * append to the shared StartedJobs, so a test calls settle() before it counts jobs. Rows are read
 * back by a separate process, and events come from the shell's record.
 */
#include "support/action_test_env.hpp"

#include <asio/post.hpp>
#include <cstdio>
#include <future>

#include "action_lifecycle/commands.hpp"
#include "action_lifecycle/runtime.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin::test {

std::size_t StartedJobs::generation_count() {
    std::lock_guard lock(mutex);
    return generation.size();
}

std::size_t StartedJobs::processing_count() {
    std::lock_guard lock(mutex);
    return processing.size();
}

namespace {

// Records the jobs of one pool; a pass starts its jobs with no lock held, so both locks can be
// taken here.
template <class Pool>
class RecordingJobs final : public Pool {
public:
    // `into` points at the vector this pool fills, so one template serves both pools over the same
    // StartedJobs.
    RecordingJobs(std::shared_ptr<StartedJobs> jobs, std::vector<ActionJob> StartedJobs::*into)
        : m_jobs(std::move(jobs)), m_into(into) {}
    void start(App& app, ActionJob job) override {
        {
            // Takes and drops both locks as a check: if a pass still held either one while
            // starting a job, the test would hang here instead of passing.
            RuntimeGuard guard(app);
            std::lock_guard pools(work_pools(app).mutex);
        }
        std::lock_guard lock(m_jobs->mutex);
        ((*m_jobs).*m_into).push_back(std::move(job));
    }

private:
    std::shared_ptr<StartedJobs> m_jobs;
    std::vector<ActionJob> StartedJobs::*m_into;
};

}  // namespace

void ActionTestApp::SetUp() {
    DbTestApp::SetUp();
    ActionLifecyclePorts ports;
    ports.account = account;
    app->provide<GenerationJobs>(std::make_unique<RecordingJobs<GenerationJobs>>(started, &StartedJobs::generation));
    app->provide<ProcessingJobs>(std::make_unique<RecordingJobs<ProcessingJobs>>(started, &StartedJobs::processing));
    // The lambda holds its own share of the counter, so changing `wall` later moves the time the
    // runtime reads.
    ports.clocks.wall_ms = [clock = wall] { return clock->load(); };
    setup_action_runtime(*app, std::move(ports));
    auto seeded = run_sql("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('" + pet +
                          "', 'Mochi', 'adopted', 0, 0)");
    ASSERT_TRUE(seeded) << seeded.error();
}

void ActionTestApp::settle() {
    // A pass never kicks another, so two rounds cover a pass queued behind the first marker.
    for (int round = 0; round < 2; ++round) {
        std::promise<void> done;
        // The marker runs behind the handlers already queued on the single worker, so waiting for
        // it waits for them too. Capturing `done` by reference works because this round blocks
        // until it is set.
        asio::post(runtime.executor(), [&done] { done.set_value(); });
        done.get_future().wait();
    }
}

std::filesystem::path ActionTestApp::pet_directory() {
    return pet_dir(*app, pet).value();
}

std::string pet_action_row_via_sqlite3(const std::filesystem::path& db, const std::string& pet_id,
                                       const std::string& key) {
    // The tool prints NULL as nothing, which would look like an empty string, hence ifnull. A row
    // with three nulls and time 5 reads "NULL|NULL|NULL|5".
    std::string cmd = "sqlite3 '" + db.string() +
                      "' \"select ifnull(task_id,'NULL'), ifnull(raw_url,'NULL'), ifnull(playable_path,'NULL'), "
                      "updated_at_ms from pet_action where pet_id = '" +
                      pet_id + "' and action_key = '" + key + "'\"";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string ActionTestApp::row_via_sqlite3(const std::string& key) {
    return pet_action_row_via_sqlite3(db().path(), pet, key);
}

std::vector<Json> ActionTestApp::events_named(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : shell.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

}  // namespace tovalin::test
