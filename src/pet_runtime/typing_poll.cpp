#include "pet_runtime/typing_poll.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "core/try.hpp"

namespace tovalin {

unsigned typing_pulses(std::uint32_t last, std::uint32_t current) {
    std::uint32_t d = current - last;  // unsigned: modulo 2^32, so a wrap still counts right
    return std::min<std::uint32_t>(d, kMaxPulsesPerSample);
}

TypingPoll::TypingPoll(App& app, platform::KeyActivityCounter& counter)
    : m_app(app), m_counter(counter), m_last(counter.read()) {}

unsigned TypingPoll::sample() {
    std::uint32_t c = m_counter.read();
    if (c == m_last) return 0;
    unsigned pulses = typing_pulses(m_last, c);
    m_last = c;
    for (unsigned i = 0; i < pulses; ++i) m_app.emit_to("pet", "typing-pulse", nullptr);
    return pulses;
}

Status spawn_typing_poll_thread(App& app) {
    auto counter = TRY(platform::open_desktop_key_activity_counter());
    try {
        std::thread thread([&app, counter = std::move(counter)] {
            pthread_setname_np(pthread_self(), kTypingPollThreadName);
            TypingPoll poll(app, *counter);
            for (;;) {
                // sleep_for resumes after a signal for the time that remains.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                // No press in the last sample: sleep until the next one rather than every 30 ms.
                if (poll.sample() == 0) counter->wait_for_activity();
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    return {};
}

}  // namespace tovalin
