/*
 * Turns launch at login on or off by writing or deleting one desktop entry file. Enabling resolves
 * the entry's path, builds the text around the quoted program path, creates the folder and then
 * writes the file. Disabling and the enabled check work from the same path alone, so the file's
 * presence is the only record of the setting.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/dirs.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"

namespace tovalin::platform {

namespace {
// An unreadable link gives an empty string instead of an error; enable() later refuses it, while
// disable() and is_enabled() still work.
std::string running_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}
}  // namespace

Result<std::string> desktop_exec_value(std::string_view executable) {
    // Inside a quoted argument ", `, $ and \ take a backslash; the string value then escapes
    // every backslash once more; % is a field code unless doubled.
    std::string quoted = "\"";
    for (char c : executable) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would be rejected below
        // as control characters.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return fail("executable path cannot be written to an autostart entry");
        switch (c) {
            case '"':
            case '`':
            case '$':
                // This literal is two backslashes, so `a$b` is written as `a\\$b`: string
                // unescaping leaves `\$`, and unquoting leaves `$`.
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                // One backslash becomes four, doubled once for the quoting and again for the
                // string value.
                quoted += "\\\\\\\\";
                break;
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> autostart_entry_text(std::string_view executable) {
    auto exec = TRY(desktop_exec_value(executable));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Tovalin\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec);
}

XdgAutostart::XdgAutostart(std::string executable, std::optional<std::filesystem::path> autostart_dir)
    : m_executable(std::move(executable)), m_dir(std::move(autostart_dir)) {}

Result<std::filesystem::path> XdgAutostart::entry_path() const {
    std::filesystem::path dir;
    if (m_dir) {
        dir = *m_dir;
    } else {
        auto config = user_config_dir();
        if (!config) return fail("no user configuration directory (HOME is not set)");
        dir = *config / "autostart";
    }
    return dir / (std::string(kAppIdentifier) + ".desktop");
}

Status XdgAutostart::enable() {
    if (m_executable.empty()) return fail("cannot determine the executable path");
    auto path = TRY(entry_path());
    auto text = TRY(autostart_entry_text(m_executable));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", path.parent_path().string(), ec.message());
    return write_file_atomic(path, text);
}

Status XdgAutostart::disable() {
    auto path = TRY(entry_path());
    // A missing entry counts as success, so disabling twice is harmless.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail("cannot remove {}: {}", path.string(), std::strerror(errno));
    return {};
}

bool XdgAutostart::is_enabled() const {
    auto path = entry_path();
    std::error_code ec;
    // Errors also read as disabled, and the file's contents are not examined.
    return path && std::filesystem::is_regular_file(*path, ec);
}

std::unique_ptr<Autostart> make_xdg_autostart() {
    return std::make_unique<XdgAutostart>(running_executable());
}

}  // namespace tovalin::platform
