#pragma once
// The media job gate: local media work (a source fetched and made into a clip) holds a job for
// its whole length; the update install blocks new jobs, waits until none runs, and reopens the
// gate when it fails. One cell per application, two sequentially consistent atomics and no
// lock: a job counts itself in and then reads the flag, the install sets the flag and then
// reads the count, so at least one side always sees the other.
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/child_process.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kMediaJobsBlockedText = "An application update is waiting to install.";

struct MediaJobGate {
    std::atomic<std::uint64_t> active{0};
    std::atomic<bool> blocked{false};
};

// The application's gate, open until an update blocks it.
MediaJobGate& media_job_gate(App& app);

// One admitted media job; gives its unit back once, when destroyed (a moved-from guard holds
// none).
class [[nodiscard]] MediaJobGuard {
public:
    MediaJobGuard(MediaJobGuard&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
    MediaJobGuard& operator=(MediaJobGuard&& other) noexcept;
    MediaJobGuard(const MediaJobGuard&) = delete;
    MediaJobGuard& operator=(const MediaJobGuard&) = delete;
    ~MediaJobGuard() { release(); }

private:
    friend Result<MediaJobGuard> try_begin_media_job(MediaJobGate& gate);
    explicit MediaJobGuard(MediaJobGate& gate) : m_gate(&gate) {}
    void release();
    MediaJobGate* m_gate;
};

// Admits a job unless an update is waiting to install; never blocks.
Result<MediaJobGuard> try_begin_media_job(MediaJobGate& gate);
Result<MediaJobGuard> try_begin_media_job(App& app);

// The process groups of the media tools running for the application's media jobs; quitting
// ends them (end_media_tools) beside closing the database.
ChildGroups& media_child_groups(App& app);
void end_media_tools(App& app);

void block_media_jobs(MediaJobGate& gate);
std::uint64_t active_media_jobs(const MediaJobGate& gate);
// Lets jobs start again; the count is left alone.
void unblock_media_jobs(MediaJobGate& gate);

}  // namespace tovalin
