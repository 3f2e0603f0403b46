/*
 * Holds the command pieces that declarations, dispatch and bodies share. CommandSet collects
 * entries, each a spec with at most one body; CommandRegistry keeps bodies by name, in one map per
 * run mode; a running body reads its values through Args, which wraps the JSON object of the call.
 * The required accessors of Args do no checking of their own, so the values must have been matched
 * to their declared kinds before the body runs.
 */
#include "app/commands.hpp"

#include <fmt/format.h>

namespace tovalin {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

void CommandSet::main(std::string_view name, std::initializer_list<ArgSpec> args, SyncBody body) {
    m_entries.push_back({{name, RunMode::Main, args, false}, std::move(body), {}});
}
void CommandSet::main(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, SyncBody body) {
    m_entries.push_back({{name, RunMode::Main, args, true}, std::move(body), {}});
}
// Fills the task slot and leaves the sync one empty; whoever registers the entry tells the two
// apart by which function is set.
void CommandSet::task(std::string_view name, std::initializer_list<ArgSpec> args, TaskBody body) {
    m_entries.push_back({{name, RunMode::Task, args, false}, {}, std::move(body)});
}
void CommandSet::task(std::string_view name, std::initializer_list<ArgSpec> args, CallingWindow, TaskBody body) {
    m_entries.push_back({{name, RunMode::Task, args, true}, {}, std::move(body)});
}

// ---- Args ----
namespace {
const Json& member(const Json& object, std::string_view key) {
    // Static because the function returns a reference, and a local null would be gone by the time
    // the caller reads it.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    auto it = object.find(std::string(key));
    return it == object.end() ? null_value : *it;
}
}  // namespace

std::string Args::text(std::string_view key) const {
    return member(m_object, key).get<std::string>();
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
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
    // Narrows from 64 to 32 bits without a range test: 4294967297 would read as 1.
    return static_cast<std::uint32_t>(member(m_object, key).get<std::uint64_t>());
}
std::optional<std::uint32_t> Args::opt_count(std::string_view key) const {
    const auto& v = member(m_object, key);
    if (!v.is_number_integer()) return std::nullopt;
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}
std::uint64_t Args::u64(std::string_view key) const {
    return member(m_object, key).get<std::uint64_t>();
}
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
    const auto& v = member(m_object, key);
    // Testing for an integer first makes 2.5 yield nullopt instead of being cut to 2.
    if (!v.is_number_integer()) return std::nullopt;
    return v.get<std::uint64_t>();
}
std::int64_t Args::i64(std::string_view key) const {
    return member(m_object, key).get<std::int64_t>();
}
const Json& Args::json(std::string_view key) const {
    return member(m_object, key);
}

// ---- registry ----
void CommandRegistry::register_sync(std::string_view name, SyncBody body) {
    // Assigns rather than inserts, so a second body under the same name replaces the first.
    m_sync[std::string(name)] = std::move(body);
}

void CommandRegistry::register_task(std::string_view name, TaskBody body) {
    m_task[std::string(name)] = std::move(body);
}

const SyncBody* CommandRegistry::sync_body(std::string_view name) const {
    auto it = m_sync.find(std::string(name));
    // Points at the element inside the map. Later registrations of other names leave it valid, as
    // unordered_map does not move its elements on rehash.
    return it == m_sync.end() ? nullptr : &it->second;
}

const TaskBody* CommandRegistry::task_body(std::string_view name) const {
    auto it = m_task.find(std::string(name));
    return it == m_task.end() ? nullptr : &it->second;
}

}  // namespace tovalin
