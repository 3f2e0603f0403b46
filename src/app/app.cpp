/*
 * Builds the application handle, resolves its data, cache and log directories through the core
 * helpers, and turns a type's mangled name into readable text.
 */
#include "app/app.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "core/dirs.hpp"

namespace tovalin {

App::App(platform::Shell& shell, Runtime& runtime, const ApplicationContext& context)
    : m_shell(shell), m_runtime(runtime), m_context(context), m_commands(std::make_unique<CommandRegistry>()) {}

// Defined here because the header only forward-declares CommandRegistry, and destroying the
// unique_ptr to it needs the complete type.
App::~App() = default;

std::optional<std::filesystem::path> App::data_dir() const {
    return app_data_dir();
}
std::optional<std::filesystem::path> App::cache_dir() const {
    return app_cache_dir();
}
std::optional<std::filesystem::path> App::log_dir() const {
    return app_log_dir();
}

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : type.name();
    // The demangler allocates its buffer with malloc, so it is freed once copied; a null from a
    // failed call is harmless.
    std::free(name);
    return out;
}

}  // namespace tovalin
