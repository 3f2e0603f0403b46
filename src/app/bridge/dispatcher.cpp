/*
 * Turns a page's call into a command run: the name is looked up in a table, the arguments are
 * checked against their declared kinds, the body runs, and its result goes to the call's resolver.
 * The table comes from running the subsystems' declarations once; registration runs them again to
 * collect the bodies, and accepts a body only under a name and run mode the table holds. Main
 * commands finish inside dispatch_invoke, while task commands are spawned on the runtime and
 * answer from there. Registration has to come before dispatch, since a command without a body is
 * refused.
 */
#include "app/bridge/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"

namespace tovalin {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The argument list is copied into the entry's own vector, but the name and the keys stay string
// views, so their text must outlive the table, as literals do. The task slot is left empty.
void CommandSet::main(std::string_view name, std::initializer_list<ArgSpec> args, SyncBody body) {
    m_entries.push_back({{name, RunMode::Main, args, false}, std::move(body), {}});
}
void CommandSet::main(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, SyncBody body) {
    m_entries.push_back({{name, RunMode::Main, args, true}, std::move(body), {}});
}
void CommandSet::task(std::string_view name, std::initializer_list<ArgSpec> args, TaskBody body) {
    m_entries.push_back({{name, RunMode::Task, args, false}, {}, std::move(body)});
}
// The tag argument serves only to pick this overload, which sets calling_window in the spec.
void CommandSet::task(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, TaskBody body) {
    m_entries.push_back({{name, RunMode::Task, args, true}, {}, std::move(body)});
}

namespace {

// The table, built once from every subsystem's declarations. A name declared twice is a
// broken invariant.
const std::vector<CommandSpec>& table_rows() {
    // A function-local static: the first call builds it and later calls share it, so the spec
    // pointers that find_command hands out stay valid while the program runs.
    static const std::vector<CommandSpec> rows = [] {
        std::vector<CommandSpec> out;
        for (auto declare : command_declarations()) {
            CommandSet set;
            declare(set);
            for (const auto& entry : set.entries()) {
                // Compares with the rows of earlier sets and of this one, so a name used once as a
                // main and once as a task command also counts as a duplicate.
                for (const auto& row : out)
                    if (row.name == entry.spec.name) fatal("command declared twice: " + std::string(row.name));
                out.push_back(entry.spec);
            }
        }
        return out;
    }();
    return rows;
}

}  // namespace

std::span<const CommandSpec> command_table() {
    return table_rows();
}

// Runs the declaration afresh to get at the bodies, which the table does not keep. An entry with
// neither body is skipped and stays a table row that dispatch_invoke refuses.
void register_commands(App& app, DeclareCommands declare) {
    CommandSet set;
    declare(set);
    for (const auto& entry : set.entries()) {
        if (entry.sync) app.commands().register_sync(entry.spec.name, entry.sync);
        if (entry.task) app.commands().register_task(entry.spec.name, entry.task);
    }
}

void register_all_commands(App& app) {
    for (auto declare : command_declarations()) register_commands(app, declare);
}

const CommandSpec* find_command(std::string_view name) {
    // Names are compared as bytes: length first, then content.
    for (const auto& spec : command_table())
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    return nullptr;
}

namespace {

std::string mismatch(const Json& v, std::string_view expected) {
    return json_invalid_type(v, expected).message;
}

template <class T>
std::optional<std::string> reason_of(const JsonResult<T>& read) {
    // Drops the value that was read and keeps only the error; the Args accessors convert the value
    // again when the body asks for it.
    if (read) return std::nullopt;
    return read.error().message;
}

// Decides whether decode accepts null or absence. A new optional kind has to be listed here, or it
// falls to the default and is treated as required.
bool is_optional(ArgKind k) {
    switch (k) {
        case ArgKind::OptText:
        case ArgKind::OptBool:
        case ArgKind::OptNumber:
        case ArgKind::OptCount:
        case ArgKind::OptU64:
            return true;
        default:
            return false;
    }
}

// Checks one present value against its kind (null only for required kinds); returns the
// reason on mismatch.
std::optional<std::string> check_kind(const Json& v, ArgKind kind) {
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptText:
            return reason_of(json_read_string(v));
        case ArgKind::Bool:
        case ArgKind::OptBool:
            return reason_of(json_read_bool(v));
        case ArgKind::Number:
        case ArgKind::OptNumber:
            return reason_of(json_read_f64(v));
        case ArgKind::Count:
        case ArgKind::OptCount:
            return reason_of(json_read_u32(v));
        case ArgKind::U64:
        case ArgKind::OptU64:
            return reason_of(json_read_u64(v));
        case ArgKind::I64:
            return reason_of(json_read_i64(v));
        case ArgKind::Record:
        case ArgKind::JsonValue:
            // The record's own reader decides which forms it takes (many take an array of the
            // members in order besides the object) and words the refusal.
            return std::nullopt;
        case ArgKind::RecordList:
            // An empty array passes; [{}, 1] is refused at its second element, with the type error
            // for 1.
            if (!v.is_array()) return mismatch(v, "a sequence");
            for (const auto& item : v)
                if (!item.is_object()) return mismatch(item, "a map");
            return std::nullopt;
    }
    return std::nullopt;
}

// Decodes in declared order; the first failure is the error text of the call.
std::optional<std::string> decode(const CommandSpec& spec, const platform::Invocation& inv) {
    for (const auto& arg : spec.args) {
        // Tested inside the loop, so a bytes payload fails on the first declared argument, even an
        // optional one, while a command that declares none accepts it.
        if (inv.bytes_payload) {
            return invalid_args_text(
                arg.key, spec.name,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name,
                            arg.key));
        }
        // Stays null when the key is absent, and also when the arguments are not an object at all.
        // Keys the command did not declare are not looked at.
        const Json* value = nullptr;
        if (inv.args.is_object()) {
            auto it = inv.args.find(std::string(arg.key));
            if (it != inv.args.end()) value = &*it;
        }
        // An optional argument may be absent or null. A required one that is absent is
        // missing; one that is null is a value of the wrong type, like any other.
        if (!value || (value->is_null() && is_optional(arg.kind))) {
            if (is_optional(arg.kind)) continue;
            // With a declared as Text, the arguments {} end here, while {"a": null} goes on to
            // check_kind and gets a type error instead.
            return invalid_args_text(arg.key, spec.name,
                                     fmt::format("command {} missing required key {}", spec.name, arg.key));
        }
        if (auto reason = check_kind(*value, arg.kind)) return invalid_args_text(arg.key, spec.name, *reason);
    }
    return std::nullopt;
}

// The flag tells the resolver which side it gets: true with the value, false with the error JSON,
// which may be a string or an object.
void answer(platform::Invocation& inv, const CommandResult& result) {
    if (result) {
        inv.resolver(true, *result);
    } else {
        inv.resolver(false, result.error());
    }
}

}  // namespace

std::optional<std::string> decode_command_args(const CommandSpec& spec, const platform::Invocation& invocation) {
    return decode(spec, invocation);
}

// ---- Args ----
namespace {
const Json& member(const Json& object, std::string_view key) {
    // A shared null that outlives the call, so an absent key can still be answered by reference.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}
}  // namespace

// get throws when the stored type does not fit, which includes the null of an absent key, so
// decode must have passed before a required key is read.
std::string Args::text(std::string_view key) const {
    return member(m_object, key).get<std::string>();
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
    // Absent, null and non-string values all come back as nullopt, so the body cannot tell them
    // apart.
    const auto& v = member(m_object, key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}
bool Args::boolean(std::string_view key) const {
    return member(m_object, key).get<bool>();
}
std::optional<bool> Args::opt_boolean(std::string_view key) const {
    const auto& v = member(m_object, key);
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}
double Args::number(std::string_view key) const {
    return member(m_object, key).get<double>();
}
std::optional<double> Args::opt_number(std::string_view key) const {
    const auto& v = member(m_object, key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}
std::uint32_t Args::count(std::string_view key) const {
    // The cast keeps the low 32 bits, so 4294967296 would come out as 0; the range has to be
    // settled by the json_read_u32 check in check_kind beforehand.
    return static_cast<std::uint32_t>(member(m_object, key).get<std::uint64_t>());
}
std::optional<std::uint32_t> Args::opt_count(std::string_view key) const {
    const auto& v = member(m_object, key);
    // Accepts signed and unsigned integers, but not a number stored as floating point, such as
    // 3.0.
    if (!v.is_number_integer()) return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}
std::uint64_t Args::u64(std::string_view key) const {
    return member(m_object, key).get<std::uint64_t>();
}
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    const auto& v = member(m_object, key);
    if (!v.is_number_integer()) return std::nullopt;
    return v.get<std::uint64_t>();
}
std::int64_t Args::i64(std::string_view key) const {
    return member(m_object, key).get<std::int64_t>();
}
// Refers into this Args object, or to the shared null, so the reference must not be kept beyond
// the call.
const Json& Args::json(std::string_view key) const {
    return member(m_object, key);
}

// ---- registry ----
void CommandRegistry::register_sync(std::string_view name, SyncBody body) {
    const auto* spec = find_command(name);
    // dispatch_invoke picks the map from the table's run mode, so a body stored under the other
    // mode would never be found; that mistake stops here instead.
    if (!spec || spec->mode != RunMode::Main) fatal("command registered with a name or run mode outside the table");
    m_sync[std::string(name)] = std::move(body);
}

void CommandRegistry::register_task(std::string_view name, TaskBody body) {
    const auto* spec = find_command(name);
    if (!spec || spec->mode != RunMode::Task) fatal("command registered with a name or run mode outside the table");
    m_task[std::string(name)] = std::move(body);
}

const SyncBody* CommandRegistry::sync_body(std::string_view name) const {
    auto it = m_sync.find(std::string(name));
    return it == m_sync.end() ? nullptr : &it->second;
}

const TaskBody* CommandRegistry::task_body(std::string_view name) const {
    auto it = m_task.find(std::string(name));
    return it == m_task.end() ? nullptr : &it->second;
}

// ---- dispatch ----
bool dispatch_invoke(App& app, platform::Invocation&& inv) {
    // A false return means the resolver was not called. True means the call has been answered or a
    // task was spawned to answer it.
    const CommandSpec* spec = find_command(inv.command);
    if (!spec) return false;

    if (spec->mode == RunMode::Main) {
        const SyncBody* body = app.commands().sync_body(spec->name);
        if (!body) return false;
        if (auto error = decode(*spec, inv)) {
            inv.resolver(false, Json(*error));
            return true;
        }
        // Checked after the arguments, so a call that fails both tests gets the argument error.
        if (spec->calling_window && inv.webview_label != inv.window_label) {
            inv.resolver(false, Json(std::string(kNotAWebviewWindowText)));
            return true;
        }
        // Only args is moved out of inv: the resolver is still needed for the answer, and the
        // label is copied.
        CommandCall call{app, Args(std::move(inv.args)), inv.window_label};
        answer(inv, (*body)(call));
        return true;
    }

    const TaskBody* body = app.commands().task_body(spec->name);
    if (!body) return false;
    // The coroutine can still be running after this function returns, so it owns a copy of the
    // body and the whole invocation. spec points into the static table; app is captured by
    // reference and must outlive the task.
    TaskBody task = *body;
    app.runtime().spawn([&app, spec, task = std::move(task), inv = std::move(inv)]() mutable -> asio::awaitable<void> {
        // Decoding happens inside the task, so bad arguments still make dispatch_invoke return
        // true.
        if (auto error = decode(*spec, inv)) {
            inv.resolver(false, Json(*error));
            co_return;
        }
        if (spec->calling_window && inv.webview_label != inv.window_label) {
            inv.resolver(false, Json(std::string(kNotAWebviewWindowText)));
            co_return;
        }
        CommandCall call{app, Args(std::move(inv.args)), inv.window_label};
        // The body takes the call by value, so the arguments it reads stay alive across its own
        // suspensions.
        auto result = co_await task(std::move(call));
        answer(inv, result);
    });
    return true;
}

}  // namespace tovalin
