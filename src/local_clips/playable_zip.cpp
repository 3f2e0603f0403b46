/*
 * Unpacks a stored-only ZIP held in memory into an emptied directory and accepts it only if the
 * clip manifest reads back. Each entry passes its checks on readability, type, path and duplicates
 * before its file is created; size and checksum are checked as its bytes are written. Files are
 * opened relative to directory descriptors and not by full path, so a link planted below the root
 * is refused instead of followed. The first failure ends the work with one of the fixed texts or a
 * system error.
 */
#include "local_clips/playable_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "media/manifest.hpp"
#include "media/zip_read.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

bool is_directory_entry(std::string_view name) {
    return name.ends_with('/') || name.ends_with('\\');
}

bool is_symlink_entry(const ZipEntry& entry) {
    constexpr std::uint32_t kLinkBits = 0120000;
    // Both link bits must be set: a link's 0120777 masks to 0120000 and matches, while a regular
    // file's 0100644 masks to 0100000 and does not.
    return (entry.unix_mode() & kLinkBits) == kLinkBits;
}

// The name's parts at "/", empty and "." parts dropped.
std::vector<std::string_view> path_parts(std::string_view name) {
    std::vector<std::string_view> parts;
    while (!name.empty()) {
        auto slash = name.find('/');
        auto part = name.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

// Only a whole part counts: "clip/../a" is caught, "clip/a..b" is not. The loop also looks at the
// last part, which has no slash after it, so "clip/.." is caught too.
bool has_dot_dot_part(std::string_view name) {
    for (std::size_t start = 0; start <= name.size();) {
        auto slash = name.find('/', start);
        auto end = slash == std::string_view::npos ? name.size() : slash;
        if (name.substr(start, end - start) == "..") return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

// Opens (creating them) the folders `parts` below `root`, one component at a time and never
// through a link.
Result<UniqueFd> open_folders(int root, const std::vector<std::string_view>& parts) {
    UniqueFd current;
    int at = root;
    for (std::string_view part : parts) {
        std::string name(part);
        // An existing folder is fine, since earlier entries of the same clip will have made it.
        // Whether it is a real directory is settled by the open below, which fails on a link or a
        // file.
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return fail(system_error_text(errno));
        UniqueFd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail(system_error_text(errno));
        current = std::move(next);
        at = current.get();
    }
    // With no parts the root is duplicated, so the caller always gets a descriptor of its own and
    // closing it leaves root open.
    if (!current) current = UniqueFd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return fail(system_error_text(errno));
    return current;
}

}  // namespace

Result<fs::path> validate_playable_zip(std::string_view bytes, const fs::path& extract_dir, std::string_view clip_key,
                                       const PlayableZipLimits& limits) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link also counts as present and is
    // removed, without touching its target.
    if (fs::exists(fs::symlink_status(extract_dir, ec))) {
        fs::remove_all(extract_dir, ec);
        if (ec) return fail(ec.message());
    }
    fs::create_directories(extract_dir, ec);
    if (ec) return fail(ec.message());
    UniqueFd root(::open(extract_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return fail(system_error_text(errno));

    auto reader = ZipReader::open(bytes);
    if (!reader) return fail(std::string(kZipInvalidText));
    // The announced count is judged before any record is read, so a huge claim costs nothing.
    if (reader->entry_count() > limits.max_entries) return fail(std::string(kZipTooManyFilesText));
    if (!reader->check_central_directory()) return fail(std::string(kZipInvalidText));

    // A chunk size of 0 would never shorten rest, and the copy loop below would not end.
    const std::size_t chunk_bytes = limits.chunk_bytes == 0 ? 1 : limits.chunk_bytes;
    std::uint64_t total = 0;
    std::set<std::string, std::less<>> extracted;
    auto cursor = reader->entries();
    while (true) {
        auto next = cursor.next();
        if (!next) return fail(std::string(kZipInvalidText));
        if (!*next) break;
        const ZipEntry& entry = **next;

        auto data = reader->entry_data(entry);
        // Method 0 means stored, so the entry's bytes are the file's bytes and both sizes must
        // agree; nothing is ever inflated.
        if (!data || entry.encrypted() || entry.method != 0 || entry.compressed_size != entry.uncompressed_size)
            return fail(std::string(kZipEntryUnreadableText));
        // Folders are made from the file paths, so directory entries need no work and are left out
        // of the path checks.
        if (is_directory_entry(entry.name)) continue;
        if (is_symlink_entry(entry)) return fail(std::string(kZipSymlinkText));
        if (entry.name.find('\0') != std::string_view::npos || entry.name.starts_with('/') ||
            has_dot_dot_part(entry.name))
            return fail(std::string(kZipPathNotAllowedText));
        auto parts = path_parts(entry.name);
        // At least a folder and a file name are needed: "a.webp" has one part and is refused,
        // "clip/a.webp" has two.
        if (parts.size() < 2) return fail(std::string(kZipOutsideFolderText));
        if (parts.front() != clip_key) return fail(std::string(kZipKeyMismatchText));
        std::string normalized;
        // Rejoining the cleaned parts gives each file one spelling: "clip//a.webp" and
        // "clip/./a.webp" both become "clip/a.webp", so the second one is refused as a duplicate.
        for (std::string_view part : parts) {
            if (!normalized.empty()) normalized += '/';
            normalized += part;
        }
        if (!extracted.insert(std::move(normalized)).second) return fail(std::string(kZipDuplicateText));

        // Duplicates are refused above and the directory was emptied, so an existing file here
        // can only be one some other process put there: never written through.
        auto folders = TRY(open_folders(root.get(), {parts.begin(), parts.end() - 1}));
        std::string file_name(parts.back());
        UniqueFd out(
            ::openat(folders.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!out) return fail(system_error_text(errno));

        std::string_view rest = *data;
        std::uint32_t crc = zip_crc32(0, {});
        while (!rest.empty()) {
            auto chunk = rest.substr(0, chunk_bytes);
            rest.remove_prefix(chunk.size());
            total += chunk.size();
            // Checked before the write, so no more than max_bytes reach the disk. With the default
            // limits a single entry of 125829120 bytes passes as 15360 chunks of 8192, and one
            // byte more is refused.
            if (total > limits.max_bytes) return fail(std::string(kZipTooLargeText));
            TRY(write_all(out.get(), chunk));
            crc = zip_crc32(crc, chunk);
        }
        // The sum is known only once all chunks are written, so a mismatch leaves the complete
        // file behind in extract_dir.
        if (crc != entry.crc32) return fail(std::string(kZipChecksumText));
        // Closed explicitly so that an error reported by the close fails the unpacking.
        TRY(out.close());
    }

    auto clip_dir = extract_dir / std::string(clip_key);
    TRY(read_clip_manifest(extract_dir, clip_dir, clip_key));
    return clip_dir;
}

}  // namespace tovalin
