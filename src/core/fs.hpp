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

// A file in the user's folders replaced whole or not at all. The bytes go into an unnamed file
// in the destination's directory (O_TMPFILE), which commit() syncs, links under a hidden name
// and renames over the destination; until then the folder shows nothing new, even after a kill.
// A file system without O_TMPFILE gets a hidden named temporary instead, which every failure
// (and dropping the replacement uncommitted) removes.
class FileReplacement {
public:
    enum class Via { unnamed_file, named_temporary };

    // `via` unnamed_file falls back to a named temporary where the file system has no O_TMPFILE;
    // named_temporary takes that form at once (tests reach it with it).
    static Result<FileReplacement> begin(const std::filesystem::path& target, unsigned mode = 0666,
                                         Via via = Via::unnamed_file);
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&&) = delete;
    ~FileReplacement();

    int fd() const { return m_fd.get(); }
    Via via() const { return m_via; }
    Status write(std::string_view bytes);
    // fsync, then the rename over the target; a replacement is committed at most once.
    Status commit();

private:
    FileReplacement(std::filesystem::path target, UniqueFd dir, UniqueFd fd, Via via, std::string temp_name);
    void discard();

    std::filesystem::path m_target;
    UniqueFd m_dir;
    UniqueFd m_fd;
    Via m_via;
    std::string m_temp_name;  // named_temporary: its name in the directory
    bool m_done = false;
};

// The whole of `bytes` in place of `target`, through a FileReplacement.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666);

// Opens (creating it) and takes an exclusive, non-blocking flock on `path`, held until the
// returned descriptor is closed or the process ends. Fails while another process holds it
// (`held_elsewhere` then true), or with "cannot write to {folder}: {reason}" when the folder
// takes no file (a read-only or full file system, no permission).
Result<int> take_exclusive_lock(const std::filesystem::path& path, bool* held_elsewhere = nullptr);
// `path` is `root` or lies below it, compared component by component (both taken as given: pass
// canonical paths to compare real places).
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Puts the directory `staged` in the place of `target` in one step: an existing target is
// swapped out atomically (so a reader sees the old or the new directory, never none) and then
// removed; a missing one is simply renamed in. Both must lie on one file system.
Status replace_directory(const std::filesystem::path& staged, const std::filesystem::path& target);
// A fresh empty directory beside `target` (same parent, so `replace_directory` can move it in),
// named "." + the target's name + `tag` + a random part.
Result<std::filesystem::path> make_directory_beside(const std::filesystem::path& target, std::string_view tag);

// At most the first `max_bytes` bytes (fewer when the file is shorter).
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tovalin
