/*
 * Decides whether a progress report goes out, then logs and sends it. The emitter asks the
 * application's throttle for a verdict, stops on a drop, writes a debug log line when the verdict
 * calls for one, and sends the payload to the windows last. The throttle's map and clock are used
 * under its mutex, which is released before the logging and the sending, so a slow receiver does
 * not hold up the verdicts of other reports.
 */
#include "local_clips/progress.hpp"

#include <fmt/format.h>

#include <memory>

#include "app/app.hpp"
#include "core/log.hpp"

namespace tovalin {

namespace {
constexpr auto kRepeatWindow = std::chrono::milliseconds(200);

std::string count_text(std::optional<std::uint64_t> n) {
    return n ? fmt::format("Some({})", *n) : std::string("None");
}
}  // namespace

// The order of the tests matters: a changed stage or a forced report passes without a look at the
// window, and the first report of a pair passes unlogged unless it is forced. After a report let
// through at 0 ms, repeats at 150 and 200 ms give Drop and Pass.
ClipProgressThrottle::Verdict ClipProgressThrottle::offer(std::string_view pet_id, std::string_view clip_key,
                                                          std::string_view stage, bool force) {
    std::lock_guard lock(m_mutex);
    auto key = std::make_pair(std::string(pet_id), std::string(clip_key));
    auto it = m_last.find(key);
    Verdict verdict;
    if (it != m_last.end() && it->second.stage != stage) {
        verdict = Verdict::PassAndLog;
    } else if (force) {
        verdict = Verdict::PassAndLog;
    } else if (it == m_last.end()) {
        verdict = Verdict::Pass;
    } else {
        // A drop leaves the record as it was, so the window runs from the last report let through
        // and a steady stream of repeats cannot silence itself.
        auto now = m_clock();
        // A clock reading earlier than the record counts as too soon.
        if (now < it->second.at || now - it->second.at < kRepeatWindow) return Verdict::Drop;
        verdict = Verdict::Pass;
    }
    auto at = m_clock();
    if (it == m_last.end()) {
        m_last.emplace(std::move(key), Last{std::string(stage), at});
    } else {
        it->second = Last{std::string(stage), at};
    }
    return verdict;
}

Json clip_progress_payload(std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                           std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total) {
    Json payload = Json::object();
    payload["petId"] = std::string(pet_id);
    payload["clipKey"] = std::string(clip_key);
    payload["stage"] = std::string(stage);
    if (completed) payload["completed"] = *completed;
    if (total) payload["total"] = *total;
    return payload;
}

ClipProgressThrottle& clip_progress_throttle(App& app) {
    if (auto* throttle = app.try_state<ClipProgressThrottle>()) return *throttle;
    return app.manage(std::make_unique<ClipProgressThrottle>());
}

void emit_local_clip_progress(App& app, std::string_view pet_id, std::string_view clip_key, std::string_view stage,
                              std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total, bool force) {
    auto verdict = clip_progress_throttle(app).offer(pet_id, clip_key, stage, force);
    if (verdict == ClipProgressThrottle::Verdict::Drop) return;
    if (verdict == ClipProgressThrottle::Verdict::PassAndLog) {
        DebugLog::session.write(fmt::format("[native] clip-progress pet={} key={} stage={} completed={} total={}",
                                            pet_id, clip_key, stage, count_text(completed), count_text(total)));
    }
    app.emit("local-clip-progress", clip_progress_payload(pet_id, clip_key, stage, completed, total));
}

}  // namespace tovalin
