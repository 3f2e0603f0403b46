// The application core's own commands: open_url through the system opener, the trace lines,
// the refused crash-report test and the quit sequence.
#include "app/quit.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/fs.hpp"
#include "platform/url_opener.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/commands.hpp"
#include "support/app_harness.hpp"

namespace tovalin {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds the windows, puts in the real xdg-open launcher and registers the application's commands,
// so that tests go through h.call by command name. The launcher is managed under its interface
// type, because state is looked up by type.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.create_windows();
        h.app.manage<platform::UrlOpener>(platform::make_xdg_url_opener());
        register_commands(h.app, declare_app_commands);
    }
    testing::AppHarness h;
};

// A recording xdg-open first on PATH: writes each argument it got, NUL-terminated.
class OpenUrlTest : public LifecycleTest {
protected:
    // The base SetUp runs first, since this fixture adds to the harness it prepared. The fake's
    // folder goes in front of the old PATH, which keeps sh and the tools used by the scripts
    // reachable.
    void SetUp() override {
        LifecycleTest::SetUp();
        bin = h.home.path() / "bin";
        std::filesystem::create_directories(bin);
        record = h.home.path() / "opened";
        write_fake(0);
        // The old value is copied before setenv runs, because setenv may invalidate the pointer
        // that getenv returned. A missing PATH is kept as empty text.
        const char* old = std::getenv("PATH");
        saved_path = old ? old : "";
        setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    // The script appends, so a second launch would show up as a second END. The NUL after each
    // argument keeps spaces and line breaks inside an argument apart from the borders between
    // arguments.
    void write_fake(int exit_code) {
        auto script = bin / "xdg-open";
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << record.string() << "'; done\n"
            << "printf 'END\\0' >> '" << record.string() << "'\nexit " << exit_code << "\n";
        // Closed before the test runs it: the text must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        out.close();
        chmod(script.c_str(), 0755);
    }

    // Splits at NUL bytes. Text after the last NUL is dropped, so an argument counts once its
    // terminator has been written.
    std::vector<std::string> recorded() {
        std::vector<std::string> out;
        std::string all = slurp(record), cur;
        for (char c : all) {
            if (c == '\0') {
                out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }

    std::filesystem::path bin, record;
    std::string saved_path;
};

TEST_F(OpenUrlTest, HandsTheUrlOverAsOneArgument) {
    for (std::string url : {"https://example.com/a b;c 'd\" $(touch pwned) `x` | y & z\nnext", "http://",
                            "https://tovalin.app/settings/credits?x=1&y=2"}) {
        std::filesystem::remove(record);
        auto reply = h.call("open_url", {{"url", url}});
        EXPECT_TRUE(reply.ok) << reply.value.dump();
        EXPECT_EQ(reply.value, Json(nullptr));
        EXPECT_EQ(recorded(), (std::vector<std::string>{url, "END"}));
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(OpenUrlTest, RefusesEverySchemeButHttpAndHttps) {
    // The prefix is matched exactly: a capital letter, a leading space or a missing second slash
    // is enough to be refused. No record file exists afterwards, so the opener was not started for
    // any of them.
    for (std::string url : {"http:/", " https://a", "HTTPS://a", "Http://a", "file:///etc/passwd", "mailto:a@b.c",
                            "example.com", "", "javascript:alert(1)", "-https://a"}) {
        auto reply = h.call("open_url", {{"url", url}});
        EXPECT_FALSE(reply.ok) << url;
        EXPECT_EQ(reply.value, Json("only http(s) URLs can be opened")) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST_F(OpenUrlTest, OpenerFailureIsTheReply) {
    write_fake(3);
    auto reply = h.call("open_url", {{"url", "https://a"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("xdg-open exited with status 3"));
    std::filesystem::remove(bin / "xdg-open");
    // PATH shrinks to the now empty bin folder, so an xdg-open installed on the machine cannot be
    // found instead. TearDown puts the saved value back.
    setenv("PATH", bin.c_str(), 1);
    reply = h.call("open_url", {{"url", "https://a"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.value.get<std::string>().starts_with("failed to run xdg-open: ")) << reply.value;
}

TEST_F(LifecycleTest, TraceLinesReachTheDebugLog) {
    EXPECT_EQ(h.call("client_trace_log", {{"line", "   "}}).value, Json(nullptr));
    // The bytes around the words are a no-break space (U+00A0) and an ideographic space (U+3000),
    // so trimming here covers Unicode blanks and not just ASCII ones. The blank line before it is
    // still logged, as a bare "[trace]".
    EXPECT_EQ(h.call("client_trace_log", {{"line", "\xc2\xa0 hello there \xe3\x80\x80\t"}}).value, Json(nullptr));
    EXPECT_EQ(h.call("client_pet_trace_log", {{"line", "  word  "}}).value, Json(nullptr));
    auto log = slurp(h.home.path() / ".local/state/com.tovalin.desktop/pet-visibility.log");
    std::vector<std::string> messages;
    std::istringstream in(log);
    // Drops the first word of the log line together with its space, leaving the tag and the
    // message. The expected "[web]   word" has one separating space plus the two leading spaces of
    // the input: this command trims the end alone.
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(' ') + 1));
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[trace]"), messages.end()) << log;
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[trace] hello there"), messages.end()) << log;
    EXPECT_NE(std::find(messages.begin(), messages.end(), "[web]   word"), messages.end()) << log;
    EXPECT_EQ(h.call("client_trace_log").value,
              Json("invalid args `line` for command `client_trace_log`: command client_trace_log missing required key "
                   "line"));
}

TEST_F(LifecycleTest, CrashReportTestIsRefused) {
    auto reply = h.call("sentry_send_test_message", {{"anything", 1}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, Json("unavailable in release builds"));
}

// The request just sends the event and leaves the exit code unset. The exit comes from
// finish_pet_exit, which the test calls in the page's place.
TEST_F(LifecycleTest, RequestPetExitAsksThePageAndWaitsForIt) {
    auto reply = h.call("request_pet_exit");
    EXPECT_EQ(reply.value, Json(nullptr));
    auto events = h.shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "");
    EXPECT_EQ(events[0].name, "pet-exit-request");
    EXPECT_EQ(events[0].payload, Json(nullptr));
    EXPECT_FALSE(h.shell.exit_code());
    // The page answers.
    EXPECT_EQ(h.call("finish_pet_exit").value, Json(nullptr));
    EXPECT_EQ(h.shell.exit_code(), 0);
}

TEST_F(LifecycleTest, QuitEndsTheProcessWhenThePageNeverAnswers) {
    ASSERT_TRUE(request_app_quit(h.app, std::chrono::milliseconds(20)));
    EXPECT_EQ(h.shell.events().size(), 1u);
    // Polls for up to 5 seconds (500 times 10 ms) after a grace period of 20 ms. The loop sleeps
    // without draining the shell, so the exit has to come without help from this thread.
    for (int i = 0; i < 500 && !h.shell.exit_code(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(h.shell.exit_code(), 0);
}

TEST_F(LifecycleTest, QuitWithoutAPetWindowExitsAtOnce) {
    h.shell.window_system.windows.erase("pet");
    // With a grace period of an hour, an exit code that is present right after the call can only
    // mean the wait was skipped. The event is still sent.
    ASSERT_TRUE(request_app_quit(h.app, std::chrono::hours(1)));
    EXPECT_EQ(h.shell.events().size(), 1u);
    EXPECT_EQ(h.shell.exit_code(), 0);
}

TEST_F(LifecycleTest, FinishPetExitAfterTheLoopEndedEndsTheProcess) {
    // The threadsafe style starts the test program anew for the death test. A plain fork would
    // carry over the calling thread alone, while locks held by other threads would stay locked.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            h.shell.end_loop();
            exit_app(h.app);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovalin

namespace tovalin {
namespace {

// An xdg-open that keeps running (a browser in the foreground) does not hold the caller.
TEST_F(OpenUrlTest, AnOpenerThatKeepsRunningDoesNotHoldTheCaller) {
    auto script = bin / "xdg-open";
    {
        std::ofstream out(script);
        // The script gives up its inherited output streams first, then runs on for five seconds.
        // Finding exactly "started" in the record shows that the reply came before the script
        // appended its last word.
        out << "#!/bin/sh\nexec >/dev/null 2>&1\nprintf 'started' > '" << record.string()
            << "'\nsleep 5\nprintf ' finished' >> '" << record.string() << "'\n";
    }
    chmod(script.c_str(), 0755);
    auto reply = h.call("open_url", Json{{"url", "https://tovalin.app/contact"}});
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(slurp(record), "started");  // answered while the opener still runs
}

}  // namespace
}  // namespace tovalin
