/*
 * Wires the application, registers the command bodies if asked, then installs an invoke handler
 * that holds app by reference.
 */
#include "program/assemble.hpp"

#include "app/app.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/wiring.hpp"

namespace tovalin {

void assemble_app(App& app, AssembleOptions options) {
    wire_app(app, std::move(options.process));
    if (options.commands) register_all_commands(app);
    app.shell().set_invoke_handler([&app](platform::Invocation&& inv) { return dispatch_invoke(app, std::move(inv)); });
}

}  // namespace tovalin
