#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace tovalin {

std::string system_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

void UniqueFd::reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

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
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One spare byte: the read that finds the end needs no growth.
    std::string out(expected + 1, '\0');
    std::size_t used = 0;
    for (;;) {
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
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot create {}: {}", tmp.string(), std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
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
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot replace {}: {}", target.string(), std::strerror(err));
    }
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail("cannot read {}", path.string());
    return std::move(out).str();
}

Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    std::string bytes(max_bytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(max_bytes));
    if (in.bad()) return fail("cannot read {}", path.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

Result<int> take_exclusive_lock(const std::filesystem::path& path, bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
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
