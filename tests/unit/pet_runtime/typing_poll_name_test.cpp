#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "pet_runtime/typing_poll.hpp"

namespace tovalin {
namespace {

// Linux refuses a thread name longer than 15 bytes, and the refusal is easy to miss.
TEST(TypingPollThread, NameIsTakenByLinux) {
    int rc = -1;
    std::string name;
    std::thread t([&] {
        rc = pthread_setname_np(pthread_self(), kTypingPollThreadName);
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    t.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(name, "tovalin-typing-");
}

}  // namespace
}  // namespace tovalin
