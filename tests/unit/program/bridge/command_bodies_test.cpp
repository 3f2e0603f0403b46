// Every command the table declares is answered: with all folders' bodies registered, no name of
// the table falls through to "Command … not found".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/bridge/dispatcher.hpp"
#include "support/test_app.hpp"

namespace tovalin {
namespace {

TEST(CommandBodies, EveryDeclaredCommandHasABody) {
    testing::TestApp t{{.database = true, .commands = true}};
    std::vector<std::string> without_body;
    for (const auto& spec : command_table())
        if (!t.app.commands().sync_body(spec.name) && !t.app.commands().task_body(spec.name))
            without_body.emplace_back(spec.name);
    EXPECT_EQ(without_body, std::vector<std::string>{});
}

}  // namespace
}  // namespace tovalin
