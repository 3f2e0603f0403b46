#pragma once
// Small file helpers shared by every module.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tovalin {

// The operating system's text for an errno value: "No such file or directory (os error 2)".
std::string system_error_text(int error);

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset();
    // Closes now and reports what close() said.
    Status close();

private:
    int m_fd = -1;
};

// Writes all of `bytes` to `fd` (interrupted writes resumed); the OS error text on failure.
Status write_all(int fd, std::string_view bytes);
// Reads `fd` from its current position to the end.
Result<std::string> read_all(int fd);

// Replaces `target` atomically: writes beside it under a temporary name, fsyncs, renames. The
// temporary name is the target's name followed by ".tmp-" and a random part, or, with
// `temp_prefix`, that prefix followed by the random part (for directories whose readers would
// take a leftover named after the target for the real file).
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644,
                         std::string_view temp_prefix = {});

Result<std::string> read_file(const std::filesystem::path& path);

// Opens (creating it) and takes an exclusive, non-blocking flock on `path`, held until the
// returned descriptor is closed or the process ends. Fails while another process holds it
// (`held_elsewhere` then true), or with "cannot write to {folder}: {reason}" when the folder
// takes no file (a read-only or full file system, no permission).
Result<int> take_exclusive_lock(const std::filesystem::path& path, bool* held_elsewhere = nullptr);
// At most the first `max_bytes` bytes (fewer when the file is shorter).
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tovalin
