// The single-instance name on the session bus around a restart: released, it has no owner (the
// new image can take it); taken back after a restart that did not happen, this process owns it
// again, so a later launch still reaches it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/gtk/gtk_shell.hpp"
#include "program/config.hpp"

namespace tovalin {
namespace {

// The unique name owning `name` on the session bus, or "" when nobody does.
std::string owner_of(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return "";
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

TEST(InstanceName, IsReleasedForARestartAndTakenBackWhenItFails) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) GTEST_SKIP() << "no session bus";
    auto context = make_application_context();
    // A name of its own per run: a repeated run in this process must not meet the last one's.
    static int run = 0;
    context.package.identifier += ".instance" + std::to_string(getpid()) + "x" + std::to_string(++run);
    auto config = make_shell_config(context);
    const std::string id = config.identifier;
    platform::GtkShell shell(config, {});
    ASSERT_TRUE(shell.register_instance());
    ASSERT_NE(owner_of(bus, id), "");
    const std::string self = g_dbus_connection_get_unique_name(bus);
    EXPECT_EQ(owner_of(bus, id), self);

    ASSERT_TRUE(shell.release_instance());
    EXPECT_EQ(owner_of(bus, id), "");

    ASSERT_TRUE(shell.reclaim_instance());
    EXPECT_EQ(owner_of(bus, id), self);
    // Taking it back twice is no fault.
    EXPECT_TRUE(shell.reclaim_instance());
    g_object_unref(bus);
}

}  // namespace
}  // namespace tovalin
