// The dispatcher: name lookup, argument decoding by kind, the error texts, run modes.
#include "program/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "support/app_harness.hpp"

namespace tovalin {
namespace {

using testing::AppHarness;

// Registers a body for each named command that records how often it ran and echoes its
// arguments, so tests see whether decoding let the call through.
class DispatcherTest : public ::testing::Test {
protected:
    // The body is registered under the run mode that the table declares, so a test need not know
    // which commands are tasks. A name outside the table fails the assertion and registers
    // nothing.
    void echo(std::string_view name) {
        const auto* spec = find_command(name);
        ASSERT_NE(spec, nullptr) << name;
        if (spec->mode == RunMode::Main) {
            h.app.commands().register_sync(name, [this](CommandCall& call) -> CommandResult {
                ++runs;
                // Returning the arguments makes the reply show what the body was given; a call
                // without arguments is answered with an empty object.
                return call.args.object();
            });
        } else {
            // A task body takes its call by value, since it is a coroutine and may go on after the
            // code that started it has returned. A synchronous body can work on a reference.
            h.app.commands().register_task(name, [this](CommandCall call) -> asio::awaitable<CommandResult> {
                ++runs;
                co_return call.args.object();
            });
        }
    }

    AppHarness h;
    // Atomic because a task body need not run on the thread that reads the count.
    std::atomic<int> runs{0};
};

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
    echo("open_url");
    // Near misses of one registered name: too short, wrong case, a space on either side, a line
    // break, one letter too many, and nothing at all. None may be trimmed or folded into a match.
    for (std::string name : {"open_ur", "OPEN_URL", "open_url ", " open_url", "open_url\n", "open_urlx", ""}) {
        auto reply = h.call(name, {{"url", "https://a"}});
        EXPECT_FALSE(reply.ok) << name;
        // The name is put into the text exactly as sent, so " open_url" gives two spaces after
        // "Command" and the empty name gives two before "not found".
        EXPECT_EQ(reply.value, Json("Command " + name + " not found"));
    }
    EXPECT_EQ(runs, 0);
    // The right name works, and the extra key "x", which the command does not declare, is no
    // reason to refuse the call.
    auto reply = h.call("open_url", {{"url", "https://a"}, {"x", 1}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, TableNameWithoutBodyIsAnsweredLikeAnUnknownName) {
    // One command of each run mode, the first synchronous and the second a task. No body is
    // registered for either here, since echo is not called.
    for (std::string name : {"get_preferences", "refresh_pet_library"}) {
        auto reply = h.call(name);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, Json("Command " + name + " not found"));
    }
}

// One call: base gives the arguments needed besides the one under test, and key and value give
// that one. The reason is only the inner part of the error; the test adds the argument and command
// names around it.
struct KindCase {
    const char* command;
    Json base;  // the other required arguments
    const char* key;
    std::optional<Json> value;  // nullopt: key absent
    const char* reason;         // empty: accepted
};

TEST_F(DispatcherTest, EachKindAcceptsAndRejectsAsDeclared) {
    // Any present value will do for the anchor in the cases that test another argument, as a
    // record's form is not checked while decoding.
    const Json anchor = {{"x", 1}};
    // The number rows sit on the edges of their types. A count takes 4294967295 and refuses
    // 4294967296 as an invalid value, while 2.0 is an invalid type although it is whole. The
    // signed minimum is written as a subtraction because its digits alone do not fit a long long.
    // For optional kinds null counts as absent; for a required text null is a type error and
    // absence is a missing key.
    const KindCase cases[] = {
        // text
        {"open_url", {}, "url", Json("https://a"), ""},
        {"open_url", {}, "url", Json(""), ""},
        {"open_url", {}, "url", std::nullopt, "command open_url missing required key url"},
        {"open_url", {}, "url", Json(nullptr), "invalid type: null, expected a string"},
        {"open_url", {}, "url", Json(5), "invalid type: integer `5`, expected a string"},
        {"open_url", {}, "url", Json::array(), "invalid type: sequence, expected a string"},
        // optional text
        {"hide_pet_window", {}, "petId", std::nullopt, ""},
        {"hide_pet_window", {}, "petId", Json(nullptr), ""},
        {"hide_pet_window", {}, "petId", Json("p"), ""},
        {"hide_pet_window", {}, "petId", Json(true), "invalid type: boolean `true`, expected a string"},
        // boolean
        {"set_pet_visible", {}, "visible", Json(false), ""},
        {"set_pet_visible", {}, "visible", Json(1), "invalid type: integer `1`, expected a boolean"},
        {"set_pet_visible", {}, "visible", Json("true"), "invalid type: string \"true\", expected a boolean"},
        {"set_pet_visible", {}, "visible", std::nullopt, "command set_pet_visible missing required key visible"},
        // optional boolean
        {"resize_pet_menu", {{"actionCount", 1}}, "hideSeekVisible", Json(nullptr), ""},
        {"resize_pet_menu",
         {{"actionCount", 1}},
         "hideSeekVisible",
         Json(0),
         "invalid type: integer `0`, expected a boolean"},
        // number
        {"fit_pet_bubble", {{"height", 200}}, "width", Json(300), ""},
        {"fit_pet_bubble", {{"height", 200}}, "width", Json(-2.5), ""},
        {"fit_pet_bubble", {{"height", 200}}, "width", Json(18446744073709551615ull), ""},
        {"fit_pet_bubble", {{"height", 200}}, "width", Json("300"), "invalid type: string \"300\", expected f64"},
        // optional number
        {"reset_pet_position", {}, "x", std::nullopt, ""},
        {"reset_pet_position", {}, "x", Json(12.5), ""},
        {"reset_pet_position", {}, "x", Json("1"), "invalid type: string \"1\", expected f64"},
        // count
        {"resize_pet_menu", {}, "actionCount", Json(0), ""},
        {"resize_pet_menu", {}, "actionCount", Json(4294967295u), ""},
        {"resize_pet_menu",
         {},
         "actionCount",
         Json(4294967296ull),
         "invalid value: integer `4294967296`, expected u32"},
        {"resize_pet_menu", {}, "actionCount", Json(-1), "invalid value: integer `-1`, expected u32"},
        {"resize_pet_menu", {}, "actionCount", Json(2.0), "invalid type: floating point `2.0`, expected u32"},
        {"resize_pet_menu",
         {},
         "actionCount",
         std::nullopt,
         "command resize_pet_menu missing required key actionCount"},
        // optional count
        {"show_pet_menu", {{"anchor", anchor}}, "actionCount", std::nullopt, ""},
        {"show_pet_menu", {{"anchor", anchor}}, "actionCount", Json(nullptr), ""},
        {"show_pet_menu",
         {{"anchor", anchor}},
         "actionCount",
         Json(1.5),
         "invalid type: floating point `1.5`, expected u32"},
        // unsigned 64-bit
        {"acknowledge_control_panel_navigation", {}, "sequence", Json(2), ""},
        {"acknowledge_control_panel_navigation", {}, "sequence", Json(18446744073709551615ull), ""},
        {"acknowledge_control_panel_navigation",
         {},
         "sequence",
         Json(2.0),
         "invalid type: floating point `2.0`, expected u64"},
        {"acknowledge_control_panel_navigation", {}, "sequence", Json(-1), "invalid value: integer `-1`, expected u64"},
        // optional unsigned 64-bit
        {"hide_pet_window", {}, "selectionRevision", Json(nullptr), ""},
        {"hide_pet_window", {}, "selectionRevision", Json(-3), "invalid value: integer `-3`, expected u64"},
        // signed 64-bit
        {"update_pet_profile",
         {{"petId", "p"}, {"name", "n"}, {"species", "cat"}},
         "createdAtMs",
         Json(-9223372036854775807ll - 1),
         ""},
        {"update_pet_profile",
         {{"petId", "p"}, {"name", "n"}, {"species", "cat"}},
         "createdAtMs",
         Json(9223372036854775807ll),
         ""},
        {"update_pet_profile",
         {{"petId", "p"}, {"name", "n"}, {"species", "cat"}},
         "createdAtMs",
         Json(9223372036854775808ull),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"update_pet_profile",
         {{"petId", "p"}, {"name", "n"}, {"species", "cat"}},
         "createdAtMs",
         Json(1.5),
         "invalid type: floating point `1.5`, expected i64"},
        // record: present is enough; the command's own reader decides the form (an anchor may be
        // an array, for one)
        {"save_adoption_basics_batch", {}, "batch", Json::object(), ""},
        {"save_adoption_basics_batch", {}, "batch", Json::array(), ""},
        {"save_adoption_basics_batch", {}, "batch", Json(nullptr), ""},
        {"show_pet_menu", {}, "anchor", Json::parse("[10, 20, 30, 40]"), ""},
        {"show_pet_menu", {}, "anchor", std::nullopt, "command show_pet_menu missing required key anchor"},
        {"save_adoption_basics_batch",
         {},
         "batch",
         std::nullopt,
         "command save_adoption_basics_batch missing required key batch"},
        // list of records
        {"replace_tasks", {}, "tasks", Json::array(), ""},
        {"replace_tasks", {}, "tasks", Json::array({Json::object(), Json::object()}), ""},
        {"replace_tasks", {}, "tasks", Json::object(), "invalid type: map, expected a sequence"},
        {"replace_tasks",
         {},
         "tasks",
         Json::array({Json::object(), Json(3)}),
         "invalid type: integer `3`, expected a map"},
        // free JSON value: like a record
        {"patch_preferences", {}, "patch", Json::object(), ""},
        {"patch_preferences", {}, "patch", Json(7), ""},
        {"patch_preferences", {}, "patch", Json(nullptr), ""},
        {"patch_preferences", {}, "patch", std::nullopt, "command patch_preferences missing required key patch"},
    };
    // Runs once per case, so the same command is registered again and again. The check for exactly
    // one run below also shows that this does not make a body run twice.
    for (const auto& c : cases) echo(c.command);
    for (const auto& c : cases) {
        // An empty {} in the table makes a null value, not an object, so it is turned into an
        // object before the key is set.
        Json args = c.base.is_null() ? Json::object() : c.base;
        // Keeps "absent" apart from "null": nullopt leaves the key out, while Json(nullptr) sends
        // it with a null value.
        if (c.value) args[c.key] = *c.value;
        SCOPED_TRACE(args.dump());
        // Reset for each case, so the counts below speak of this call alone.
        runs = 0;
        auto reply = h.call(c.command, args);
        if (std::string_view(c.reason).empty()) {
            EXPECT_TRUE(reply.ok) << c.command << " " << reply.value.dump();
            EXPECT_EQ(runs, 1);
        } else {
            EXPECT_FALSE(reply.ok) << c.command;
            // The whole text is compared, so the argument named in the error has to be the one
            // under test and not one from base.
            EXPECT_EQ(reply.value, Json(invalid_args_text(c.key, c.command, c.reason)));
            // A refused argument must stop the call before the body, so a command never sees
            // values that failed to decode.
            EXPECT_EQ(runs, 0);
        }
    }
}

TEST_F(DispatcherTest, ErrorTextsAreExact) {
    echo("open_url");
    echo("fit_pet_bubble");
    echo("teach_action");
    // Without arguments the call is treated like one with an empty object: the first required key
    // is reported as missing.
    EXPECT_EQ(h.call("open_url").value,
              Json("invalid args `url` for command `open_url`: command open_url missing required key url"));
    // The first failing argument in declared order decides.
    EXPECT_EQ(h.call("fit_pet_bubble", {{"width", "a"}}).value,
              Json("invalid args `width` for command `fit_pet_bubble`: invalid type: string \"a\", expected f64"));
    // A task command's decoding failure arrives from its task.
    auto reply = h.call("teach_action", {{"actionKey", "wave"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value,
              Json("invalid args `petId` for command `teach_action`: command teach_action missing required key petId"));
    EXPECT_EQ(runs, 0);
}

TEST_F(DispatcherTest, BytesPayloadAndForeignWebviewAreRefused) {
    echo("open_url");
    echo("save_pet_position");
    echo("request_pet_exit");
    // Builds the invocation by hand in order to set the payload form and the webview label, which
    // differ from an ordinary call. The window label stays "pet", so another webview label is a
    // mismatch.
    auto send = [&](std::string command, bool bytes, std::string webview) {
        std::promise<Json> answer;
        platform::Invocation inv;
        inv.command = std::move(command);
        inv.bytes_payload = bytes;
        inv.window_label = "pet";
        inv.webview_label = std::move(webview);
        // The resolver refers to a local promise, which is sound because get() below does not
        // return before the answer is in. It may be called only once, since a second set_value
        // throws.
        inv.resolver = [&](bool, Json v) { answer.set_value(std::move(v)); };
        // The result is true for the refused calls too: the dispatcher took the invocation, and
        // the refusal travels through the resolver.
        EXPECT_TRUE(dispatch_invoke(h.app, std::move(inv)));
        return answer.get_future().get();
    };
    // The error names the command's first argument, url, because no key can be looked up in a
    // bytes payload.
    EXPECT_EQ(send("open_url", true, "pet"),
              Json("invalid args `url` for command `open_url`: command open_url expected a value for key url but the "
                   "IPC call used a bytes payload"));
    // This command has no arguments that could fail, so the refusal comes from the calling window
    // alone.
    EXPECT_EQ(send("save_pet_position", false, "other"), Json("current webview is not a WebviewWindow"));
    // A command that does not take the calling window does not look at it.
    EXPECT_EQ(send("request_pet_exit", false, "other"), Json::object());
    // The single run is that of request_pet_exit; the two refused calls never reached their
    // bodies.
    EXPECT_EQ(runs, 1);
}

TEST_F(DispatcherTest, SlowTaskIsAnsweredAfterALaterSynchronousCall) {
    std::promise<void> release;
    // A shared future can be copied into the task body, which has to be copyable to be kept as a
    // registered function.
    auto released = release.get_future().share();
    h.app.commands().register_task("refresh_pet_library", [released](CommandCall) -> asio::awaitable<CommandResult> {
        auto exec = co_await asio::this_coro::executor;
        asio::steady_timer timer(exec);
        // A wait of 0 ms only asks whether the promise is set. The real waiting is done on the
        // timer, which suspends the coroutine, so the thread stays free for other work.
        while (released.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            timer.expires_after(std::chrono::milliseconds(5));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return Json("slow");
    });
    h.app.commands().register_sync("get_preferences", [](CommandCall&) -> CommandResult { return Json("fast"); });

    std::mutex m;
    std::vector<std::string> order;
    std::promise<void> slow_done;
    auto record = [&](bool, Json v) {
        // The two replies may come from different threads, so the list is locked while it is added
        // to.
        std::lock_guard lock(m);
        order.push_back(v.get<std::string>());
    };
    EXPECT_TRUE(h.shell.invoke("pet", "refresh_pet_library", Json::object(), [&](bool ok, Json v) {
        record(ok, v);
        // Set after the reply is recorded, so whoever waits on slow_done finds "slow" already in
        // the list.
        slow_done.set_value();
    }));
    // The synchronous reply must be there when invoke returns, because the list is checked next
    // without waiting.
    EXPECT_TRUE(h.shell.invoke("pet", "get_preferences", Json::object(), record));
    {
        // The lock must be given up before the task is released. Held until slow_done is waited
        // for, it would keep the slow reply from being recorded, and neither side could go on.
        std::lock_guard lock(m);
        EXPECT_EQ(order, std::vector<std::string>{"fast"});
    }
    release.set_value();
    slow_done.get_future().wait();
    // Read without the lock, as both replies are in by now and nothing else adds to the list.
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(DispatcherTest, OptionalArgumentAbsentOrNullReadsAsNotGiven) {
    std::vector<std::optional<bool>> seen;
    std::mutex m;
    h.app.commands().register_task("get_account_credits", [&](CommandCall call) -> asio::awaitable<CommandResult> {
        std::lock_guard lock(m);
        // A missing key and a null must both arrive as nullopt, not as false, so that a body can
        // tell "not given" from a refusal. The list keeps the optional itself to show the
        // difference.
        seen.push_back(call.args.opt_boolean("forceRefresh"));
        co_return Json(nullptr);
    });
    h.call("get_account_credits");
    h.call("get_account_credits", {{"forceRefresh", nullptr}});
    h.call("get_account_credits", {{"forceRefresh", true}});
    // The calls are made one after the other and each is answered before the next, so the order of
    // the entries is fixed.
    EXPECT_EQ(seen, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, true}));
}

}  // namespace
}  // namespace tovalin
