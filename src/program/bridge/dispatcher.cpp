/*
 * Turns a page's call into a run of a command body and answers it through the call's resolver. The
 * declared specs are gathered once into a static table; registration runs the same declarations
 * again and stores the bodies in the app, checked against that table. A call is then looked up by
 * name, its arguments are decoded, its window is checked, and the body runs at once for
 * RunMode::Main or in a spawned coroutine for any other mode. Registration must come before the
 * first call, because a command that has a row but no body is reported as not handled.
 */
#include "program/bridge/dispatcher.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>
#include <limits>

#include "app/app.hpp"
#include "core/json_read.hpp"
#include "core/panic.hpp"
#include "core/runtime.hpp"

namespace tovalin {

namespace {

// The table, built once from every subsystem's declarations. A name declared twice is a
// broken invariant.
const std::vector<CommandSpec>& table_rows() {
    // The static is filled on the first call and is constant afterwards, so pointers to its rows
    // stay valid for the whole process. The spawned tasks below hold such a pointer.
    static const std::vector<CommandSpec> rows = [] {
        std::vector<CommandSpec> out;
        for (auto declare : command_declarations()) {
            CommandSet set;
            declare(set);
            for (const auto& entry : set.entries()) {
                // The scan covers rows just added from the same set as well as those of earlier
                // subsystems, so a repeat within one subsystem is caught too.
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

void register_commands(App& app, DeclareCommands declare) {
    CommandSet set;
    declare(set);
    for (const auto& entry : set.entries()) {
        // The lookup builds the table if nothing has used it yet, so registration needs no
        // separate step before it.
        const auto* spec = find_command(entry.spec.name);
        if (!spec || spec->mode != entry.spec.mode)
            fatal("command registered with a name or run mode outside the table");
        // Dispatch looks for a sync body under RunMode::Main and for a task body under any other
        // mode, so the body has to be of the kind that its mode asks for.
        if (entry.sync) app.commands().register_sync(entry.spec.name, entry.sync);
        if (entry.task) app.commands().register_task(entry.spec.name, entry.task);
    }
}

void register_all_commands(App& app) {
    for (auto declare : command_declarations()) register_commands(app, declare);
}

// The result points into the static table, or is null for an unknown name.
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

// Keeps the error message and drops the value that was read: decoding only checks, and the body
// reads the argument again through Args.
template <class T>
std::optional<std::string> reason_of(const JsonResult<T>& read) {
    if (read) return std::nullopt;
    return read.error().message;
}

// A kind added to ArgKind falls to the default and counts as required until it is listed here.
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
            // Only the shape of the list is checked. An empty array passes, [{}, 3] is refused
            // because of its second item, and the members inside each object are not looked at.
            if (!v.is_array()) return mismatch(v, "a sequence");
            for (const auto& item : v)
                if (!item.is_object()) return mismatch(item, "a map");
            return std::nullopt;
    }
    // A kind that has no case above would end here and pass unchecked, so a new kind needs its own
    // case.
    return std::nullopt;
}

// Decodes in declared order; the first failure is the error text of the call.
std::optional<std::string> decode(const CommandSpec& spec, const platform::Invocation& inv) {
    for (const auto& arg : spec.args) {
        // The test sits inside the loop, so a bytes payload is refused at the first declared
        // argument, even an optional one, while a command that declares no arguments accepts the
        // call.
        if (inv.bytes_payload) {
            return invalid_args_text(
                arg.key, spec.name,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", spec.name,
                            arg.key));
        }
        // When the arguments are not an object, this stays null for each key: optional arguments
        // are skipped and the first required one is reported as missing.
        const Json* value = nullptr;
        if (inv.args.is_object()) {
            auto it = inv.args.find(std::string(arg.key));
            if (it != inv.args.end()) value = &*it;
        }
        // An optional argument may be absent or null. A required one that is absent is
        // missing; one that is null is a value of the wrong type, like any other.
        if (!value || (value->is_null() && is_optional(arg.kind))) {
            if (is_optional(arg.kind)) continue;
            return invalid_args_text(arg.key, spec.name,
                                     fmt::format("command {} missing required key {}", spec.name, arg.key));
        }
        if (auto reason = check_kind(*value, arg.kind)) return invalid_args_text(arg.key, spec.name, *reason);
    }
    return std::nullopt;
}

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

// ---- dispatch ----
bool dispatch_invoke(App& app, platform::Invocation&& inv) {
    // Every return of false comes before anything is moved out of inv and without calling the
    // resolver, so the caller still holds an intact, unanswered call.
    const CommandSpec* spec = find_command(inv.command);
    if (!spec) return false;

    if (spec->mode == RunMode::Main) {
        const SyncBody* body = app.commands().sync_body(spec->name);
        if (!body) return false;
        if (auto error = decode(*spec, inv)) {
            inv.resolver(false, Json(*error));
            return true;
        }
        // Arguments are decoded first, so a call that fails both tests is answered with the
        // argument error.
        if (spec->calling_window && inv.webview_label != inv.window_label) {
            inv.resolver(false, Json(std::string(kNotAWebviewWindowText)));
            return true;
        }
        CommandCall call{app, Args(std::move(inv.args)), inv.window_label};
        answer(inv, (*body)(call));
        return true;
    }

    const TaskBody* body = app.commands().task_body(spec->name);
    if (!body) return false;
    // The body is copied so that the coroutine owns what it runs. The captures are used again
    // after the co_await, when the answer is sent, so the callable must live until the coroutine
    // ends, and app must outlive it too.
    TaskBody task = *body;
    app.runtime().spawn([&app, spec, task = std::move(task), inv = std::move(inv)]() mutable -> asio::awaitable<void> {
        if (auto error = decode(*spec, inv)) {
            inv.resolver(false, Json(*error));
            co_return;
        }
        if (spec->calling_window && inv.webview_label != inv.window_label) {
            inv.resolver(false, Json(std::string(kNotAWebviewWindowText)));
            co_return;
        }
        CommandCall call{app, Args(std::move(inv.args)), inv.window_label};
        auto result = co_await task(std::move(call));
        answer(inv, result);
    });
    // True means only that the call was taken on; argument and window errors reach the page later,
    // through the resolver.
    return true;
}

}  // namespace tovalin
