#pragma once
// UTF-8 helpers: validity, and trimming by the Unicode White_Space property; ASCII case folding.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovalin {

bool is_valid_utf8(std::string_view text);
std::string_view trim_unicode_whitespace(std::string_view text);
// The words of a text split at runs of Unicode white space (no empty words).
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The text without surrounding white space; none when nothing is left.
std::optional<std::string> non_blank_trimmed(std::string_view text);

// The longest head of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_head(std::string_view text, std::size_t max_bytes);

// ASCII letters only, whatever the process's locale: for protocol names, hosts, extensions, hex.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Reply bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// A path as text, the same way.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace tovalin
