/*
 * Keeps the ports given to set_pet_runtime_ports in a per-application cell and answers each lookup
 * with the port that was set, or with a null object from the same cell, so callers need no check
 * of their own.
 */
#include "pet_runtime/ports.hpp"

#include "app.hpp"
#include "window/hooks.hpp"

namespace tovalin {

namespace {
struct PortCell {
    PetRuntimePorts ports;
    NullListedPets null_listed;
    NullClipListingLifecycle null_lifecycle;
};
}  // namespace

void set_pet_runtime_ports(App& app, PetRuntimePorts ports) {
    window_cell<PortCell>(app).ports = std::move(ports);
}

ListedPets& listed_pets(App& app) {
    auto& cell = window_cell<PortCell>(app);
    if (cell.ports.listed_pets) return *cell.ports.listed_pets;
    return cell.null_listed;
}

ClipListingLifecycle& clip_listing_lifecycle(App& app) {
    auto& cell = window_cell<PortCell>(app);
    if (cell.ports.clip_lifecycle) return *cell.ports.clip_lifecycle;
    return cell.null_lifecycle;
}

}  // namespace tovalin
