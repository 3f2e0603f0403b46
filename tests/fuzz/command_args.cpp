// A page's command message, as the shell reads it: {"cmd": name, "args": value}. The shell's
// message checks run first; a name outside the table stands for the command its bytes pick, so
// every command of the table is reached. What passes argument decoding must then read without
// failure through the accessors of each declared kind, and the record arguments go on to their
// own readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_read.hpp"
#include "fuzz_check.hpp"
#include "pet_library/basics_batch.hpp"
#include "platform/shell.hpp"
#include "preferences/preferences.hpp"
#include "program/bridge/dispatcher.hpp"
#include "screenshots/screenshots.hpp"
#include "window/bubble.hpp"
#include "window/pet_menu.hpp"

using namespace tovalin;

namespace {

void read_each_argument(const CommandSpec& spec, const Args& args) {
    for (const auto& arg : spec.args) {
        switch (arg.kind) {
            case ArgKind::Text:
                (void)args.text(arg.key);
                break;
            case ArgKind::OptText:
                (void)args.opt_text(arg.key);
                break;
            case ArgKind::Bool:
                (void)args.boolean(arg.key);
                break;
            case ArgKind::OptBool:
                (void)args.opt_boolean(arg.key);
                break;
            case ArgKind::Number:
                (void)args.number(arg.key);
                break;
            case ArgKind::OptNumber:
                (void)args.opt_number(arg.key);
                break;
            case ArgKind::Count:
                (void)args.count(arg.key);
                break;
            case ArgKind::OptCount:
                (void)args.opt_count(arg.key);
                break;
            case ArgKind::U64:
                (void)args.u64(arg.key);
                break;
            case ArgKind::OptU64:
                (void)args.opt_u64(arg.key);
                break;
            case ArgKind::I64:
                (void)args.i64(arg.key);
                break;
            case ArgKind::Record:
            case ArgKind::RecordList:
            case ArgKind::JsonValue: {
                const Json& value = args.json(arg.key);
                if (arg.key == "anchor") (void)decode_pet_menu_anchor(value);
                if (arg.key == "message") (void)decode_bubble_message(value);
                if (arg.key == "input") (void)decode_finish_input(value);
                if (arg.key == "tasks") (void)decode_tasks(value);
                if (arg.key == "rules") (void)decode_reminder_rules(value);
                if (arg.key == "batch") (void)read_adoption_basics_batch(value);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!platform::check_command_message(text)) return 0;
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
    auto name = message["cmd"].get<std::string>();
    const CommandSpec* spec = find_command(name);
    if (!spec) {
        auto table = command_table();
        std::size_t pick = 0;
        for (unsigned char c : name) pick = pick * 31 + c;
        spec = &table[pick % table.size()];
    }
    platform::Invocation inv;
    inv.command = std::string(spec->name);
    inv.args = message.contains("args") ? message["args"] : Json::object();
    auto refused = decode_command_args(*spec, inv);
    if (refused) {
        FUZZ_CHECK(refused->starts_with("invalid args `"));
        return 0;
    }
    // Every accessor of a decoded call reads without an exception.
    try {
        read_each_argument(*spec, Args(inv.args));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", inv.command.c_str(), e.what());
        FUZZ_CHECK(!"a decoded argument failed to read");
    }
    return 0;
}
