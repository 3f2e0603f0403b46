#pragma once
// The pages' named commands as a subsystem declares them: argument kinds and run modes, the
// decoded arguments a body reads, the reply and its error texts, and the registry of bodies the
// application holds. Each subsystem declares its own commands, with their bodies, in its
// commands.cpp; the program builds the table from those declarations and dispatches calls.
#include <array>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "platform/shell.hpp"

namespace tovalin {

class App;

enum class ArgKind {
    Text,
    OptText,
    Bool,
    OptBool,
    Number,
    OptNumber,
    Count,
    OptCount,
    U64,
    OptU64,
    I64,
    // A record or a free JSON value: the dispatcher only requires it present; the command's
    // own reader checks its form and answers with invalid_args_text.
    Record,
    RecordList,  // an array; each element is checked to be an object
    JsonValue,
};

enum class RunMode { Main, Task };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    RunMode mode;
    std::vector<ArgSpec> args;
    bool calling_window = false;  // the body acts on, or looks at, the window that called
};

// The error value of a command: a JSON string (the error text) or, for the few commands that
// report a structured service error, a JSON object.
using CommandResult = std::expected<Json, Json>;

inline CommandResult command_error(std::string text) {
    return std::unexpected(Json(std::move(text)));
}
// Turns a Result into a reply: the value as JSON (null for a Status), the error as its text.
template <class T>
CommandResult to_reply(Result<T> result) {
    if (!result) return command_error(std::move(result).error());
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(std::move(*result));
    }
}
// The same with the value written by `to_json`.
template <class T, class ToJson>
CommandResult to_reply(Result<T> result, ToJson to_json) {
    if (!result) return command_error(std::move(result).error());
    return to_json(*result);
}

// The answer to a command that looks at its window when called from a page that is not one.
inline constexpr std::string_view kNotAWebviewWindowText = "current webview is not a WebviewWindow";

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// Decoded arguments. The dispatcher has checked every declared argument against its kind
// before a body runs, so the accessors of declared keys do not fail.
class Args {
public:
    explicit Args(Json object) : m_object(std::move(object)) {}
    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_boolean(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> opt_number(std::string_view key) const;
    std::uint32_t count(std::string_view key) const;
    std::optional<std::uint32_t> opt_count(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    std::int64_t i64(std::string_view key) const;
    // Records, lists of records and JSON values, as sent.
    const Json& json(std::string_view key) const;
    const Json& object() const { return m_object; }

private:
    Json m_object;
};

// What a command body receives: the application, its decoded arguments and the calling window.
struct CommandCall {
    App& app;
    Args args;
    std::string window_label;
};

using SyncBody = std::function<CommandResult(CommandCall&)>;
using TaskBody = std::function<asio::awaitable<CommandResult>(CommandCall)>;

// Marks a command that acts on, or looks at, the window that called it.
struct CallingWindow {};
inline constexpr CallingWindow kCallingWindow{};

// What one subsystem declares: each command's name, run mode and arguments (in the order the
// body reads them), next to its body. A command declared without a body is part of the table
// and is answered like an unknown name until its owner gives it one.
class CommandSet {
public:
    struct Entry {
        CommandSpec spec;
        SyncBody sync;
        TaskBody task;
    };

    void main(std::string_view name, std::initializer_list<ArgSpec> args, SyncBody body = {});
    void main(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, SyncBody body = {});
    void task(std::string_view name, std::initializer_list<ArgSpec> args, TaskBody body = {});
    void task(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, TaskBody body = {});

    const std::vector<Entry>& entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

class CommandRegistry {
public:
    // A command without a registered body is answered like an unknown name.
    void register_sync(std::string_view name, SyncBody body);
    void register_task(std::string_view name, TaskBody body);
    const SyncBody* sync_body(std::string_view name) const;
    const TaskBody* task_body(std::string_view name) const;

private:
    std::unordered_map<std::string, SyncBody> m_sync;
    std::unordered_map<std::string, TaskBody> m_task;
};

}  // namespace tovalin
