/*
 * Checks that a process that dies leaves a `[panic]` entry in the log. Each death happens in a
 * child after the hook is installed there, while the TempHome belongs to the parent, which reads
 * the log once the child has ended.
 */
#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/log.hpp"
#include "support/temp_home.hpp"

using namespace tovalin;

TEST(PanicHook, EntryFormat) {
    EXPECT_EQ(format_panic_entry("boom", "src/x.cpp:12", "  0: frame\n"), "[panic] boom at src/x.cpp:12\n  0: frame\n");
}

TEST(PanicHook, FatalInAWorkerThreadWritesOneEntryAndEndsTheProcess) {
    tovalin::testing::TempHome home;
    EXPECT_EXIT(
        {
            install_panic_log_hook();
            std::thread([] { fatal("invariant broken: 42"); }).join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(101), "^$");
    auto log = tovalin::testing::read_text(home.log_file());
    // The match holds iterators into `log`, so that string must stay alive and unchanged while `m`
    // is used.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex(R"(^\d+ \[panic\] invariant broken: 42 at \S*panic_test\.cpp:\d+\n)")))
        << log;
    EXPECT_EQ(log.find("[panic]", m.position() + m.length()), std::string::npos);  // one entry
    EXPECT_NE(log.find("0: "), std::string::npos);                                 // a backtrace follows
}

TEST(PanicHook, TerminateAndSignalsAreRecorded) {
    tovalin::testing::TempHome home;
    // Death by a signal and a nonzero exit code both count; only a normal exit with 0 fails.
    EXPECT_EXIT(
        {
            install_panic_log_hook();
            std::terminate();
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    EXPECT_EXIT(
        {
            install_panic_log_hook();
            volatile int* p = nullptr;
            *p = 1;
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    auto log = tovalin::testing::read_text(home.log_file());
    EXPECT_NE(log.find("[panic] Box<dyn Any> at"), std::string::npos) << log;
    EXPECT_NE(log.find("[panic] fatal signal Segmentation fault"), std::string::npos) << log;
}
