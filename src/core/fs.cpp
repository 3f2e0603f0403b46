/*
 * Wraps POSIX file calls so that system failures come back as Status or Result texts. Two routes
 * replace a file whole: write_file_atomic does it in one call through a named temporary, while
 * FileReplacement keeps the destination directory open and runs begin, any number of writes, then
 * commit. Both sync the bytes before the rename, so the target name is not moved onto half-written
 * data. The other helpers read files, swap directories and take a lock file.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/try.hpp"

namespace tovalin {

std::string system_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

void UniqueFd::reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

// The descriptor is forgotten before the result is known: Linux frees the number even when close()
// reports an error, so a second close could hit a file opened meanwhile by another thread.
Status UniqueFd::close() {
    if (m_fd < 0) return {};
    if (::close(std::exchange(m_fd, -1)) != 0) return fail(system_error_text(errno));
    return {};
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string> read_all(int fd) {
    struct stat st {};
    // The size is only a first guess. Pipes and many /proc files report 0, and then the buffer
    // starts at one byte and doubles as needed.
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One spare byte: the read that finds the end needs no growth.
    std::string out(expected + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // There must be room before each read: a read of zero bytes returns 0 and would pass for
        // the end of the file.
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return out;
}

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes, unsigned mode,
                         std::string_view temp_prefix) {
    std::random_device rd;
    auto tmp = target;
    if (temp_prefix.empty()) {
        tmp += fmt::format(".tmp-{:08x}", rd());
    } else {
        tmp.replace_filename(fmt::format("{}{:08x}", temp_prefix, rd()));
    }
    // O_EXCL turns an existing file or symlink under the temporary name into an error instead of
    // writing through it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot create {}: {}", tmp.string(), std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() and unlink() may overwrite errno before the message is
            // built.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("cannot write {}: {}", tmp.string(), std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot flush {}: {}", tmp.string(), std::strerror(err));
    }
    // The temporary lies in the target's own directory, so the rename stays on one file system and
    // replaces the old file in one step.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot replace {}: {}", target.string(), std::strerror(err));
    }
    return {};
}

namespace {

// A target "song.mp3" gives ".song.mp3.part-" and 16 hex digits. The leading dot hides the file in
// ordinary listings.
std::string hidden_temp_name(const std::filesystem::path& target) {
    std::random_device rd;
    return fmt::format(".{}.part-{:08x}{:08x}", target.filename().string(), rd(), rd());
}

bool tmpfile_unsupported(int err) {
    // EISDIR: kernels before O_TMPFILE took the flag for O_DIRECTORY alone.
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

}  // namespace

Result<FileReplacement> FileReplacement::begin(const std::filesystem::path& target, unsigned mode, Via via) {
    // An empty path or one ending in a slash has no last component to rename onto.
    if (target.filename().empty()) return fail("cannot write {}: not a file name", target.string());
    auto folder = target.parent_path();
    // A bare name such as "a.txt" has an empty parent, which open() would refuse.
    if (folder.empty()) folder = ".";
    // O_PATH is enough for a descriptor that only anchors the later *at calls, and it needs no
    // read permission on the folder.
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return fail("cannot write to {}: {}", folder.string(), std::strerror(errno));
    if (via == Via::unnamed_file) {
        UniqueFd fd(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd) return FileReplacement(target, std::move(dir), std::move(fd), via, {});
        if (!tmpfile_unsupported(errno)) return fail("cannot write to {}: {}", folder.string(), std::strerror(errno));
        // Overwritten so that via() reports the form really used.
        via = Via::named_temporary;
    }
    // Only a name clash is worth another random name; other errors would come back on each
    // attempt, so they end the loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto name = hidden_temp_name(target);
        UniqueFd fd(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd) return FileReplacement(target, std::move(dir), std::move(fd), via, std::move(name));
        if (errno != EEXIST) return fail("cannot write to {}: {}", folder.string(), std::strerror(errno));
    }
    return fail("cannot write to {}: no free temporary name", folder.string());
}

FileReplacement::FileReplacement(std::filesystem::path target, UniqueFd dir, UniqueFd fd, Via via,
                                 std::string temp_name)
    : m_target(std::move(target)),
      m_dir(std::move(dir)),
      m_fd(std::move(fd)),
      m_via(via),
      m_temp_name(std::move(temp_name)) {}

// The source is marked done, so its destructor leaves the temporary, now owned by this object,
// alone.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : m_target(std::move(other.m_target)),
      m_dir(std::move(other.m_dir)),
      m_fd(std::move(other.m_fd)),
      m_via(other.m_via),
      m_temp_name(std::move(other.m_temp_name)),
      m_done(std::exchange(other.m_done, true)) {}

FileReplacement::~FileReplacement() {
    discard();
}

// Gives up the replacement without touching the target. m_done makes a second call, or the
// destructor after a commit, do nothing.
void FileReplacement::discard() {
    if (m_done) return;
    m_done = true;
    m_fd.reset();  // an unnamed file goes with its last descriptor
    if (!m_temp_name.empty() && m_dir) ::unlinkat(m_dir.get(), m_temp_name.c_str(), 0);
}

Status FileReplacement::write(std::string_view bytes) {
    if (m_done) return fail("cannot write {}: the replacement has ended", m_target.string());
    // A failed write ends the whole replacement: a later write or commit() stops at the m_done
    // check, so a file with a gap cannot be committed.
    if (auto written = write_all(m_fd.get(), bytes); !written) {
        discard();
        return fail("cannot write {}: {}", m_target.string(), written.error());
    }
    return {};
}

// The order matters: sync the data, name the file if it has no name, close it, rename it, sync the
// directory. A failure up to the rename goes through discard() and the target keeps its old
// content.
Status FileReplacement::commit() {
    if (m_done) return fail("cannot write {}: the replacement has ended", m_target.string());
    // The error number arrives by value, so the system calls in discard() cannot change it before
    // it is put into words.
    auto failed = [this](std::string_view step, int err) -> Status {
        discard();
        return fail("cannot {} {}: {}", step, m_target.string(), std::strerror(err));
    };
    if (::fsync(m_fd.get()) != 0) return failed("flush", errno);
    // linkat() cannot replace an existing name but a rename can, so an unnamed file first gets a
    // hidden name and then moves over the target.
    if (m_temp_name.empty()) {
        // Linking through /proc names the unnamed file without the capability AT_EMPTY_PATH needs.
        auto self = fmt::format("/proc/self/fd/{}", m_fd.get());
        for (int attempt = 0; m_temp_name.empty(); ++attempt) {
            auto name = hidden_temp_name(m_target);
            if (::linkat(AT_FDCWD, self.c_str(), m_dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                // From here on discard() has a name to unlink if a later step fails.
                m_temp_name = std::move(name);
            } else if (errno != EEXIST || attempt == 15) {
                return failed("replace", errno);
            }
        }
    }
    // Some file systems report a failed write only at close, so this has to succeed before the
    // target is replaced.
    if (auto closed = m_fd.close(); !closed) {
        discard();
        return fail("cannot write {}: {}", m_target.string(), closed.error());
    }
    if (::renameat(m_dir.get(), m_temp_name.c_str(), AT_FDCWD, m_target.c_str()) != 0) return failed("replace", errno);
    m_done = true;
    // The rename itself outlives a power cut only once the directory is synced; the file is
    // already whole either way, so a failure here changes nothing.
    UniqueFd sync_dir(::openat(m_dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sync_dir) ::fsync(sync_dir.get());
    return {};
}

// When a step fails, TRY returns early and the replacement's destructor clears the temporary away.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
    auto replacement = TRY(FileReplacement::begin(target, mode));
    TRY(replacement.write(bytes));
    return replacement.commit();
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    std::ostringstream out;
    out << in.rdbuf();
    // Only the input stream is checked: copying an empty file sets the fail bit on `out`, yet an
    // empty string is the right result.
    if (in.bad()) return fail("cannot read {}", path.string());
    return std::move(out).str();
}

// Whole components are compared, so "/data/ab" is not within "/data/a" although the text begins
// the same.
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

Status replace_directory(const std::filesystem::path& staged, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(staged, ec);  // now the old directory; a leftover harms no reader
        return {};
    }
    // ENOENT is taken as a missing target. If `staged` is the missing one, the plain rename below
    // fails too and reports it.
    if (errno != ENOENT) return fail("cannot replace {}: {}", target.string(), std::strerror(errno));
    if (::rename(staged.c_str(), target.c_str()) != 0)
        return fail("cannot move {} to {}: {}", staged.string(), target.string(), std::strerror(errno));
    return {};
}

Result<std::filesystem::path> make_directory_beside(const std::filesystem::path& target, std::string_view tag) {
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto dir = target.parent_path() / fmt::format(".{}{}{:08x}", target.filename().string(), tag, rd());
        // mkdir() itself tests whether the name is free, which leaves no gap between looking and
        // creating.
        if (::mkdir(dir.c_str(), 0755) == 0) return dir;
        if (errno != EEXIST) return fail("cannot create {}: {}", dir.string(), std::strerror(errno));
    }
    return fail("cannot create a directory beside {}", target.string());
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    std::string bytes(max_bytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(max_bytes));
    if (in.bad()) return fail("cannot read {}", path.string());
    // A file shorter than max_bytes sets the eof and fail bits but not bad, so the buffer is cut
    // to the count that arrived.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The caller owns the returned raw descriptor and must keep it open for as long as the lock is
// needed. A flock belongs to one opening of the file, so a second call within this process fails
// as well.
Result<int> take_exclusive_lock(const std::filesystem::path& path, bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock after this process has ended.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        // The folder is what the person can do something about ("read-only file system").
        std::string reason = std::strerror(err);
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        if (err == EROFS || err == ENOSPC || err == EDQUOT || err == EACCES)
            return fail("cannot write to {}: {}", path.parent_path().string(), reason);
        return fail("cannot open {}: {}", path.string(), reason);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
            if (held_elsewhere) *held_elsewhere = true;
            return fail("{} is held by another process", path.string());
        }
        return fail("cannot lock {}: {}", path.string(), std::strerror(err));
    }
    return fd;
}

}  // namespace tovalin
