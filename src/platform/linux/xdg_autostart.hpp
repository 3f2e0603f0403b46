#pragma once
// Launch at login through an XDG autostart desktop entry, written atomically.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace tovalin::platform {

class XdgAutostart : public Autostart {
public:
    // Without a directory the autostart folder is looked up at each call ($XDG_CONFIG_HOME).
    XdgAutostart(std::string executable, std::optional<std::filesystem::path> autostart_dir = std::nullopt);
    Status enable() override;
    Status disable() override;
    bool is_enabled() const override;

    Result<std::filesystem::path> entry_path() const;

private:
    std::string m_executable;
    std::optional<std::filesystem::path> m_dir;
};

// The Exec value for one program path: quoted and escaped by the Desktop Entry rules.
// Fails for paths that an Exec line cannot carry (control characters).
Result<std::string> desktop_exec_value(std::string_view executable);
Result<std::string> autostart_entry_text(std::string_view executable);

}  // namespace tovalin::platform
