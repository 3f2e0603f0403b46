#pragma once
// The typing companion's feed: a thread samples the desktop's key-press count every 30 ms and
// sends "typing-pulse" to the pet window for each new press, at most three per sample. After a
// sample that found no press it sleeps until the next press comes in.
#include <cstdint>

#include "core/result.hpp"
#include "platform/key_activity.hpp"

namespace tovalin {

class App;

inline constexpr unsigned kMaxPulsesPerSample = 3;

// min((current − last) mod 2^32, 3)
unsigned typing_pulses(std::uint32_t last, std::uint32_t current);

// One sampling state: the last reading, taken as the baseline when constructed.
class TypingPoll {
public:
    TypingPoll(App& app, platform::KeyActivityCounter& counter);
    // Reads the count once and emits the pulses it calls for; gives their number.
    unsigned sample();

private:
    App& m_app;
    platform::KeyActivityCounter& m_counter;
    std::uint32_t m_last;
};

// Linux keeps 15 bytes of a thread name and refuses a longer one, so the thread is named with
// the longest prefix of "tovalin-typing-poll" that fits.
inline constexpr char kTypingPollThreadName[] = "tovalin-typing-";

// Starts the detached typing-poll thread for the life of the process. A failure
// (no counter, no thread) only means there are no typing pulses.
Status spawn_typing_poll_thread(App& app);

}  // namespace tovalin
