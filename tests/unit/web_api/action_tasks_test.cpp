// The wire records of cloud tasks: reading the job of an action generation and the polled task
// with its companions (object and array forms, exact error texts), the asset a completed task
// offers, and the request bodies byte for byte.
#include "web_api/action_tasks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tovalin {
namespace {

// Replies are parsed before they are read: a member given twice keeps its last value.
Json parsed(std::string_view text) {
    // Repeated members have to get through here, because the cases that give `taskId` twice expect
    // the later value and not a parse error.
    JsonParseOptions last_wins;
    last_wins.reject_duplicate_keys = false;
    // Bad JSON in a case marks the test failed but does not stop it: the reader then gets a
    // default `Json`, so a typo shows up both here, with its text, and as a mismatch further down.
    auto value = parse_json_strict(text, last_wins);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

// A job with its 13 members in object form, which the cases vary one member at a time. Both
// `rawVideoUrl` and `errorMessage` carry outer spaces, so that trimming the first while leaving
// the second alone shows in the results.
constexpr const char* kJob =
    R"({"taskId":"t-1","petId":"p","clipKey":"tease","status":"queued","videoUrl":null,"rawVideoUrl":"  https://x/r.mp4 ",)"
    R"("clipVideoUrl":null,"mediaType":null,"expiresAt":null,"errorMessage":" slow ","createdAt":"c","updatedAt":"u",)"
    R"("metrics":{"queued":3}})";

// Builds a variant of `kJob` that differs in one member. The value is JSON text, so a string needs
// its own quotes: `"   "` inside a raw literal sets a blank string, while an empty argument erases
// the member. That keeps "absent" and `null` apart, which the reader treats differently for
// `metrics`.
std::string job_with(std::string_view member, std::string_view value) {
    Json job = parsed(kJob);
    if (value.empty())
        job.erase(std::string(member));
    else
        job[std::string(member)] = parsed(value);
    return job.dump();
}

// Each text is parsed, read as a job, turned into a start record and flattened to one line, so a
// single expected string covers both the reader and the conversion.
TEST(ActionTaskRecords, DesktopActionJobReading) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // the error text, or "ok <task id> <status> <raw url|-> <message|->"
    };
    // `metrics` may be null but must be present, while `mediaType` may be left out altogether. The
    // array form has no names, so it needs all 13 elements in order: four strings, six nulls for
    // the members from `videoUrl` to `errorMessage`, the two times and `metrics`. In the case with
    // `taskId` twice, `substr(1)` drops the opening brace of `kJob` so that the extra member can
    // go in front of it.
    Case cases[] = {
        {"full job, raw URL trimmed, message kept", kJob, "ok t-1 queued https://x/r.mp4 | slow |"},
        {"metrics null passes", job_with("metrics", "null"), "ok t-1 queued https://x/r.mp4 | slow |"},
        {"metrics absent fails", job_with("metrics", ""), "missing field `metrics`"},
        {"blank raw URL is none", job_with("rawVideoUrl", R"("   ")"), "ok t-1 queued - | slow |"},
        {"mediaType absent passes", job_with("mediaType", ""), "ok t-1 queued https://x/r.mp4 | slow |"},
        {"mediaType a number fails", job_with("mediaType", "5"), "invalid type: integer `5`, expected a string"},
        {"createdAt wrong fails the job", job_with("createdAt", "1"), "invalid type: integer `1`, expected a string"},
        {"an extra member is skipped", job_with("extra", R"({"a":[1]})"), "ok t-1 queued https://x/r.mp4 | slow |"},
        {"taskId twice: the last", R"({"taskId":"first",)" + std::string(kJob).substr(1),
         "ok t-1 queued https://x/r.mp4 | slow |"},
        {"array form", R"(["t-2","p","k","running",null,null,null,null,null,null,"c","u",null])", "ok t-2 running - -"},
        {"array too short", R"(["t-2","p"])", "invalid length 2, expected struct DesktopActionJob with 13 elements"},
        {"data null", "null", "invalid type: null, expected struct DesktopActionJob with 13 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = read_desktop_action_job(parsed(c.text));
        // A refusal is compared with the same `expected` column, so a case that should pass but is
        // refused prints the error text next to the "ok" line it wanted.
        if (!job) {
            EXPECT_EQ(job.error().message, c.expected);
            continue;
        }
        auto start = action_gen_start_from_job(*job);
        // The bars around the message make its outer spaces visible; a lone "-" stands for a value
        // that is not there.
        auto shown = fmt::format("ok {} {} {} {}", start.task_id, start.status, start.raw_video_url.value_or("-"),
                                 start.error_message ? "|" + *start.error_message + "|" : "-");
        EXPECT_EQ(shown, c.expected);
    }
}

// A completed task with two assets, shared by the reading and the picking tests. The first has a
// padded URL and an upper-case type; the second is there so that a pick of anything but the first
// would show.
constexpr const char* kStripTask =
    R"({"taskId":"t-9","status":"completed","kind":"catalog_action","error":null,"output":{"assets":[)"
    R"({"url":" https://m/t.png ","mimeType":"IMAGE/PNG","processingMetadata":)"
    R"({"frameLayout":{"columns":3,"rows":3,"frameCount":9,"fps":24},"screenColor":"blue"}},)"
    R"({"url":"https://m/second.mp4"}]}})";

// Follows the polled task down through its nested error, output, assets and frame layout. A fault
// at any of these depths fails the whole task, and the error text carries no path to where it
// happened.
TEST(ActionTaskRecords, PollTaskReading) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // the error, or "ok <id> <status> kind=<…> error=<…> assets=<n>"
    };
    // Takes `fps` and `rows` as text and pastes them in unquoted, so that the reader meets the
    // number exactly as spelled. Passing a C++ number instead could lose the difference between
    // `24` and `24.0`.
    auto layout = [](std::string fps, std::string rows = "3") {
        return R"({"taskId":"t","status":"completed","output":{"assets":[{"url":"u","processingMetadata":{"frameLayout":)"
               R"({"columns":3,"rows":)" +
               rows + R"(,"frameCount":9,"fps":)" + fps + "}}}]}}";
    };
    // In object form an optional member may be absent or null with the same result, but the array
    // form needs exactly five elements, nulls included. Layout numbers must be whole and fit in 32
    // bits: `24.0` is refused for its type although its value is whole, and 4294967296 is 2^32,
    // one more than the largest value that fits. When both `rows` and `fps` are missing, the error
    // names `rows`, which comes earlier in the record's order.
    Case cases[] = {
        {"bare task", R"({"taskId":"t","status":"queued"})", "ok t queued kind=- error=- assets=-"},
        {"optional members null", R"({"taskId":"t","status":"queued","kind":null,"error":null,"output":null})",
         "ok t queued kind=- error=- assets=-"},
        {"strip task", kStripTask, "ok t-9 completed kind=catalog_action error=- assets=2"},
        {"array form", R"(["t","running",null,null,null])", "ok t running kind=- error=- assets=-"},
        {"array of two", R"(["t","running"])", "invalid length 2, expected struct PollTaskDto with 5 elements"},
        {"array of six", R"(["t","running",null,null,null,null])",
         "invalid length 6, expected struct PollTaskDto with 5 elements"},
        {"taskId null", R"({"taskId":null,"status":"queued"})", "invalid type: null, expected a string"},
        {"no status", R"({"taskId":"t"})", "missing field `status`"},
        {"kind a number", R"({"taskId":"t","status":"queued","kind":4})",
         "invalid type: integer `4`, expected a string"},
        {"error without message", R"({"taskId":"t","status":"failed","error":{}})", "missing field `message`"},
        {"error with message", R"({"taskId":"t","status":"failed","error":{"message":"no"}})",
         "ok t failed kind=- error=no assets=-"},
        {"assets empty", R"({"taskId":"t","status":"completed","output":{"assets":[]}})",
         "ok t completed kind=- error=- assets=0"},
        {"output without assets", R"({"taskId":"t","status":"completed","output":{}})", "missing field `assets`"},
        {"assets an object", R"({"taskId":"t","status":"completed","output":{"assets":{}}})",
         "invalid type: map, expected a sequence"},
        {"asset without url", R"({"taskId":"t","status":"completed","output":{"assets":[{"mimeType":"video/mp4"}]}})",
         "missing field `url`"},
        {"metadata {}",
         R"({"taskId":"t","status":"completed","output":{"assets":[{"url":"u","processingMetadata":{}}]}})",
         "ok t completed kind=- error=- assets=1"},
        {"fps 24", layout("24"), "ok t completed kind=- error=- assets=1"},
        {"fps 29.97", layout("29.97"), "invalid type: floating point `29.97`, expected u32"},
        {"fps 24.0", layout("24.0"), "invalid type: floating point `24.0`, expected u32"},
        {"rows -1", layout("24", "-1"), "invalid value: integer `-1`, expected u32"},
        {"rows 4294967296", layout("24", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {"layout missing two: the first named",
         R"({"taskId":"t","status":"completed","output":{"assets":[{"url":"u","processingMetadata":{"frameLayout":{"columns":1,"frameCount":1}}}]}})",
         "missing field `rows`"},
        {"undeclared members of any value", R"({"x":{"y":[1,{}]},"taskId":"t","z":[],"status":"queued"})",
         "ok t queued kind=- error=- assets=-"},
        {"taskId twice: the last", R"({"taskId":"a","status":"queued","taskId":"b"})",
         "ok b queued kind=- error=- assets=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = read_poll_task(parsed(c.text));
        if (!task) {
            EXPECT_EQ(task.error().message, c.expected);
            continue;
        }
        // The asset count tells "no output" ("-") from "an output with an empty list" ("0"), which
        // are different results of the reader.
        auto shown = fmt::format("ok {} {} kind={} error={} assets={}", task->task_id, task->status,
                                 task->kind.value_or("-"), task->error ? task->error->message : "-",
                                 task->output ? std::to_string(task->output->assets.size()) : "-");
        EXPECT_EQ(shown, c.expected);
    }
}

TEST(ActionTaskRecords, ListsAreReadWholeOrNotAtAll) {
    auto tasks = read_poll_tasks(parsed(R"([{"taskId":"a","status":"queued"},{"taskId":"b","status":"running"}])"));
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 2u);
    EXPECT_EQ((*tasks)[1].task_id, "b");
    // The first entry is good and only the second is broken, yet no partial list comes back: the
    // caller gets the error of the bad entry instead.
    auto broken = read_poll_tasks(parsed(R"([{"taskId":"a","status":"queued"},{"taskId":null,"status":"x"}])"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "invalid type: null, expected a string");
    EXPECT_FALSE(read_poll_tasks(parsed(R"({"taskId":"a"})")));

    // Entries of one list may mix the two forms; in the pair the task id comes first and the
    // message second.
    auto errors = read_poll_task_errors(parsed(R"([{"taskId":"a","message":"Task not found"},["b","gone"]])"));
    ASSERT_TRUE(errors);
    EXPECT_EQ((*errors)[1].task_id, "b");
    EXPECT_EQ((*errors)[1].message, "gone");
    auto no_message = read_poll_task_errors(parsed(R"([{"taskId":"a"}])"));
    ASSERT_FALSE(no_message);
    EXPECT_EQ(no_message.error().message, "missing field `message`");
}

// Picking works on a task that has already been read, so a status or asset that does not qualify
// gives no asset and not an error.
TEST(ActionTaskRecords, PickCompletedAsset) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<CompletedAsset> expected;
    };
    // The defaults of an asset without metadata: a video, no layout, 8 frames a second and no
    // screen colour.
    auto video = [](std::string url) { return CompletedAsset{std::move(url), {MediaKind::Video, {}, 8, {}}}; };
    // The asset text goes straight between the brackets, so an empty string makes an empty list
    // and not a list with a blank entry.
    auto task = [](std::string status, std::string asset) {
        return R"({"taskId":"t","status":")" + status + R"(","output":{"assets":[)" + asset + "]}}";
    };
    // A strip takes both the PNG type, in either case, and a frame layout; a PNG without a layout
    // counts as a video. The frame rate follows the layout whatever the kind, so `[2,2,4,12]`
    // gives 12, and without a layout it is 8. The status has to be `completed` exactly, in lower
    // case, before an asset is looked at.
    Case cases[] = {
        {"upper-case PNG with a layout: a strip, first asset only, URL trimmed", kStripTask,
         CompletedAsset{"https://m/t.png", {MediaKind::Strip, FrameLayout{3, 3, 9, 24}, 24, "blue"}}},
        {"PNG without a layout: a video at 8 fps",
         task("completed",
              R"({"url":"https://m/a.png","mimeType":"image/png","processingMetadata":{"screenColor":"green"}})"),
         CompletedAsset{"https://m/a.png", {MediaKind::Video, {}, 8, "green"}}},
        {"a video with a layout keeps its fps",
         task("completed", R"({"url":"u","mimeType":"video/mp4","processingMetadata":{"frameLayout":[2,2,4,12]}})"),
         CompletedAsset{"u", {MediaKind::Video, FrameLayout{2, 2, 4, 12}, 12, {}}}},
        {"no type", task("completed", R"({"url":"https://m/v.mp4"})"), video("https://m/v.mp4")},
        {"blank URL", task("completed", R"({"url":"   "})"), std::nullopt},
        {"no assets", task("completed", ""), std::nullopt},
        {"no output", R"({"taskId":"t","status":"completed"})", std::nullopt},
        {"Completed in capitals", task("Completed", R"({"url":"u"})"), std::nullopt},
        {"running", task("running", R"({"url":"u"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_poll_task(parsed(c.text));
        // An unreadable text here is a mistake in the table, and the result is dereferenced below,
        // so the test stops at once.
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(pick_completed_asset(*read), c.expected);
        // The start record made from the same task has to agree with the pick: its raw URL is the
        // picked download URL, already trimmed, or absent when nothing was picked.
        auto start = action_gen_start_from_poll_task(*read);
        EXPECT_EQ(start.task_id, read->task_id);
        EXPECT_EQ(start.raw_video_url,
                  c.expected ? std::optional<std::string>(c.expected->download_url) : std::nullopt);
    }
    // The service's message reaches the start record with its spaces intact, as it does for a job.
    auto failed = read_poll_task(parsed(R"({"taskId":"t","status":"failed","error":{"message":" no credits "}})"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(action_gen_start_from_poll_task(*failed),
              (ActionGenStart{"t", "failed", std::nullopt, std::string(" no credits ")}));
}

TEST(ActionTaskRecords, RequestBodiesInByteOrder) {
    const std::string pet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
    struct Case {
        std::string mode;
        bool force_new;
        std::string expected;
    };
    // `generationMode` goes out only for exactly `real` or `mock`. Another spelling, such as
    // `Real` or `mock ` with a trailing space, leaves the member out and is not corrected or sent
    // on.
    Case cases[] = {
        {"real", false, R"({"clipKey":"tease","forceNew":false,"generationMode":"real","petId":")" + pet + R"("})"},
        {"mock", true, R"({"clipKey":"tease","forceNew":true,"generationMode":"mock","petId":")" + pet + R"("})"},
        {"Real", false, R"({"clipKey":"tease","forceNew":false,"petId":")" + pet + R"("})"},
        {"mock ", false, R"({"clipKey":"tease","forceNew":false,"petId":")" + pet + R"("})"},
        {"", false, R"({"clipKey":"tease","forceNew":false,"petId":")" + pet + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The pet id goes out trimmed, the key as given.
        EXPECT_EQ(json_sorted_compact(action_start_body(" \u3000" + pet + "\n", "tease", c.mode, c.force_new)),
                  c.expected);
    }
    // Sorting applies to member names only; the ids in the array keep the order the caller gave.
    EXPECT_EQ(json_sorted_compact(task_poll_body({"b", "a"})), R"({"taskIds":["b","a"]})");
}

TEST(ActionTaskRecords, ServiceMessagesAreCutOnACharacterBoundary) {
    EXPECT_EQ(cut_service_message("short"), "short");
    // A message of exactly the limit is not cut, so the limit itself is still allowed.
    std::string exact(kServiceMessageLimit, 'x');
    EXPECT_EQ(cut_service_message(exact), exact);
    // "é" is two bytes: one that would straddle the limit is left out whole.
    std::string straddling = std::string(kServiceMessageLimit - 1, 'x') + "\u00e9tail";
    // The first byte of "é" is the last one that would fit and its second falls outside, so the
    // result ends one byte short of the limit instead of holding half a character.
    EXPECT_EQ(cut_service_message(straddling), std::string(kServiceMessageLimit - 1, 'x'));
}

}  // namespace
}  // namespace tovalin
