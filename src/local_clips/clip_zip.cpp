#include "local_clips/clip_zip.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/zip_write.hpp"

namespace tovalin {
namespace {

constexpr std::string_view kManifestName = "manifest.json";

bool is_archived_name(std::string_view name) {
    return name == kManifestName || name.ends_with(".webp");
}

// Where the kernel says an open descriptor lies now.
std::optional<std::string> descriptor_path(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

// The clip directory, held open for listing and reading, and where it lies.
struct ClipDir {
    UniqueFd fd;
    std::string inside_prefix;  // "<real path>/"
};

// Opens `name` of the clip directory, links followed: `O_PATH` to look at it, `O_RDONLY` to
// read it (a FIFO named like a frame is never opened for reading, so it cannot stall the build).
// A link is taken only when what it names lies inside the clip directory, so a frame linked to a
// file elsewhere (a key, a document) never leaves the machine; the result must be a regular file.
Result<UniqueFd> open_clip_file(const ClipDir& dir, const std::string& name, int mode) {
    UniqueFd fd(::openat(dir.fd.get(), name.c_str(), mode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return fail(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail("{} is not a regular file", name);
    auto where = descriptor_path(fd.get());
    if (!where || !where->starts_with(dir.inside_prefix)) return fail("{} lies outside the clip directory", name);
    return fd;
}

Result<std::vector<std::string>> list_archived_names(const ClipDir& dir) {
    // A second descriptor of the same directory for the listing (closedir closes it).
    int list_fd = ::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return fail(system_error_text(errno));
    DIR* stream = ::fdopendir(list_fd);
    if (!stream) {
        int err = errno;
        ::close(list_fd);
        return fail(system_error_text(err));
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !is_archived_name(name) || !is_valid_utf8(name)) continue;
        if (open_clip_file(dir, name, O_PATH)) names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(stream);
    if (err != 0) return fail(system_error_text(err));
    std::sort(names.begin(), names.end());  // byte order: char_traits<char> compares as unsigned
    return names;
}

// The clip directory held open, when it holds a manifest. O_PATH: a directory that can be
// searched but not listed still shows its manifest; the listing then reports why it cannot
// read the directory.
std::optional<ClipDir> open_clip_dir(const std::filesystem::path& clip_dir) {
    ClipDir dir{UniqueFd(::open(clip_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
    if (!dir.fd) return std::nullopt;
    auto dir_path = descriptor_path(dir.fd.get());
    if (!dir_path) return std::nullopt;
    dir.inside_prefix = *dir_path == "/" ? "/" : *dir_path + "/";
    if (!open_clip_file(dir, std::string(kManifestName), O_PATH)) return std::nullopt;
    return dir;
}

}  // namespace

std::filesystem::path upload_archive_temp_path(const std::filesystem::path& pet_dir, std::string_view clip_key) {
    return pet_dir / fmt::format("{}{}-{}.zip", kUploadArchivePrefix, clip_key, new_uuid_v4());
}

bool is_clip_installed(const std::filesystem::path& clip_dir) {
    return open_clip_dir(clip_dir).has_value();
}

Result<std::size_t> write_action_zip(int out_fd, std::string_view clip_key, const std::filesystem::path& clip_dir) {
    auto dir = open_clip_dir(clip_dir);
    if (!dir) return fail(kActionNotInstalledText);
    auto names = TRY(list_archived_names(*dir));

    ZipWriter zip([out_fd](std::string_view bytes) { return write_all(out_fd, bytes); });
    for (const std::string& name : names) {
        auto file = TRY(open_clip_file(*dir, name, O_RDONLY));
        auto bytes = TRY(read_all(file.get()));
        std::string entry_name;
        entry_name.reserve(clip_key.size() + 1 + name.size());
        entry_name.append(clip_key).append("/").append(name);
        TRY(zip.add_stored(entry_name, bytes));
    }
    TRY(zip.finish());
    return zip.entry_count();
}

Result<std::size_t> build_action_upload_zip(const std::filesystem::path& out, std::string_view clip_key,
                                            const std::filesystem::path& clip_dir) {
    UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out_fd) return fail(system_error_text(errno));
    auto count = write_action_zip(out_fd.get(), clip_key, clip_dir);
    if (!count) return count;
    TRY(out_fd.close());
    return count;
}

}  // namespace tovalin
