// Limits on one command message from a page, and error texts that never echo a huge input.
#include <gtest/gtest.h>

#include <string>

#include "platform/shell.hpp"

namespace tovalin::platform {
namespace {

// The text is one byte over 64 MiB and is also unfinished JSON. That the error speaks of the size
// shows that the length is checked before the content.
TEST(CommandMessage, OversizedMessageIsRefusedWithItsSize) {
    std::string text = "{\"cmd\":\"x\",\"args\":{\"v\":\"";
    text.resize(kMaxCommandMessageBytes + 1, 'a');
    auto checked = check_command_message(text);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "command message too large: 67108865 bytes (at most 67108864)");
}

// The brackets balance, so depth is the only ground for refusal. A million levels could exhaust
// the stack of a recursive parser, which is why the check comes first.
TEST(CommandMessage, DeepArgumentsAreRefusedBeforeReading) {
    for (std::size_t levels : {129u, 50'000u, 1'000'000u}) {
        std::string text =
            "{\"cmd\":\"get_preferences\",\"args\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
        auto checked = check_command_message(text);
        ASSERT_FALSE(checked) << levels;
        EXPECT_EQ(checked.error(), "malformed command message: JSON nested deeper than 128 levels");
    }
    EXPECT_TRUE(check_command_message(R"({"cmd":"get_preferences","args":{"a":[[{"b":1}]]}})"));
}

// The refusal names the command, so without a cut a 50 MB name would come back as a 50 MB reply.
TEST(CommandMessage, HugeUnknownNamesComeBackAsPreviews) {
    const std::string huge(50'000'000, 'n');
    struct Case {
        std::string command;
        std::string prefix;
    };
    const Case cases[] = {{huge, "Command nnn"}, {"plugin:" + huge, "Command plugin:nnn"}};
    for (const auto& c : cases) {
        std::string reply;
        Invocation inv;
        inv.command = c.command;
        inv.resolver = [&](bool ok, Json value) {
            EXPECT_FALSE(ok);
            reply = value.get<std::string>();
        };
        // Both handlers decline, which leaves the refusal as the only answer. The resolver has run
        // by the time this call returns, so reply can be read right after it.
        route_invocation(
            std::move(inv), [](Invocation&&) { return false; }, [](Invocation&) { return false; }, {});
        EXPECT_LT(reply.size(), 1000u);
        EXPECT_TRUE(reply.starts_with(c.prefix)) << reply.substr(0, 100);
    }
    // A short name is given back whole.
    EXPECT_EQ(acl_refusal_text("plugin:a|b"), "Command plugin:a|b not allowed by ACL");
    EXPECT_LT(acl_refusal_text(huge).size(), 1000u);
}

}  // namespace
}  // namespace tovalin::platform
