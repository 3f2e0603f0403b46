#pragma once
// The pet library's page commands.
namespace tovalin {

class App;

void register_pet_library_commands(App& app);

}  // namespace tovalin
