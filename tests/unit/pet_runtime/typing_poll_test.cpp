/*
 * Turns a running key counter into typing pulses for the pet window. Each sample compares the
 * counter with the reading before it, and the difference, capped at three, is the number of events
 * sent. The first sample sends nothing.
 */
#include "pet_runtime/typing_poll.hpp"

#include <cstdint>

#include "platform/memory/memory_key_activity.hpp"
#include "support/window_fixture.hpp"

namespace tovalin::test {
namespace {

// The unsigned difference survives the counter's wrap: from 4294967295 to 1 is 2. A counter that
// goes back, 10 to 9, gives a huge difference and so the cap of 3.
TEST(TypingPulses, DifferenceModuloTwoToThe32CappedAtThree) {
    struct Case {
        std::uint32_t last, current;
        unsigned pulses;
    } cases[] = {{5, 6, 1}, {5, 7, 2}, {5, 15, 3}, {4294967295u, 1, 2}, {10, 9, 3}, {7, 7, 0}};
    for (const auto& c : cases) EXPECT_EQ(typing_pulses(c.last, c.current), c.pulses) << c.last << "→" << c.current;
}

class TypingPollPulses : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        add_database();
    }
};

TEST_F(TypingPollPulses, TypingPollSendsCappedPulsesToThePetOnly) {
    platform::MemoryKeyActivityCounter counter;
    counter.count = 4294967295u;  // the first reading is only the baseline
    TypingPoll poll(*app, counter);
    EXPECT_EQ(poll.sample(), 0u);
    counter.press(2);  // wraps to 1
    EXPECT_EQ(poll.sample(), 2u);
    counter.press(10);
    EXPECT_EQ(poll.sample(), 3u);
    counter.press(1);
    EXPECT_EQ(poll.sample(), 1u);
    EXPECT_EQ(poll.sample(), 0u);
    auto pulses = events_named("typing-pulse");
    // The samples above sent 2 + 3 + 1 pulses.
    ASSERT_EQ(pulses.size(), 6u);
    for (const auto& e : pulses) {
        EXPECT_EQ(e.target, "pet");
        EXPECT_EQ(e.payload, Json(nullptr));
    }
}

}  // namespace
}  // namespace tovalin::test
