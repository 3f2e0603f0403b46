#include "dispatcher.hpp"

namespace tovalin {

namespace {
constexpr ArgSpec kOpenUrl[] = {{"url", ArgKind::Text}};
constexpr CommandSpec kCommands[] = {
    {"open_url", RunMode::Main, kOpenUrl},
};
}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace tovalin
