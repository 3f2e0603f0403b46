/*
 * Saves a copy of a clip or video where the user chooses: three coroutines make their checks, then
 * share one route through the save dialog to a write callback. The checks that touch files, the
 * dialog wait and the writes run on the blocking pool. Each writer fills a FileReplacement and
 * commits it as its last step, so a return before that leaves the target unreplaced. The callbacks
 * refer to values in the exporting coroutine's frame, which must therefore stay suspended until
 * the write has ended.
 */
#include "local_clips/export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/app.hpp"
#include "app/save_dialog.hpp"
#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "local_clips/clip_zip.hpp"

namespace tovalin {

namespace {

// Plain ASCII ranges, so the locale cannot widen the set as it could with isalnum.
bool is_kept_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A filled optional marks success, since an empty one means the user cancelled. A path may hold
// bytes that are not UTF-8, so the reply text can differ from the real name.
ExportReply written(const std::filesystem::path& path) {
    return std::optional<std::string>(utf8_lossy(path.string()));
}

// Runs `fn` on the blocking pool.
template <class F>
auto on_blocking_pool(App& app, F fn) {
    return app.runtime().blocking(std::move(fn));
}

Result<std::size_t> write_zip_file(const std::filesystem::path& target, const std::string& clip_key,
                                   const std::filesystem::path& clip_dir) {
    // TRY leaves on the first failed entry, so commit is reached only with a finished archive.
    auto out = TRY(FileReplacement::begin(target));
    auto count = TRY(write_action_zip(out.fd(), clip_key, clip_dir));
    TRY(out.commit());
    return count;
}

Status copy_file_over(const std::filesystem::path& source, const std::filesystem::path& target) {
    // O_NONBLOCK keeps the open from waiting for a writer should the path have become a FIFO since
    // the caller's check; it changes nothing for a regular file.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in) return fail("cannot read {}: {}", source.string(), std::strerror(errno));
    auto out = TRY(FileReplacement::begin(target));
    // One 1 MiB block is reused, so memory use does not grow with the video.
    std::string buffer(1 << 20, '\0');
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal arrived before any byte was read; nothing is lost by reading again.
            if (errno == EINTR) continue;
            return fail("cannot read {}: {}", source.string(), std::strerror(errno));
        }
        if (n == 0) break;
        TRY(out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    return out.commit();
}

// The body streamed into the replacement of `target`; the number of bytes written.
Result<std::uint64_t> download_into(const std::string& url, const std::filesystem::path& target, std::uint64_t limit) {
    // Begun before the request, so a destination that cannot be written fails without any network
    // traffic.
    auto out = TRY(FileReplacement::begin(target));
    auto request = request_from_url(http_client_for(HttpPurpose::media_download, url), "GET", url);
    std::uint64_t received = 0;
    // A handler can only stop the transfer by returning false; the reason is kept here for after
    // the call.
    std::optional<std::string> refusal;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
        // This purpose follows no redirect: a 3xx is the reply.
        if (!is_success(head.status)) {
            refusal = fmt::format("Download failed (HTTP {}).", head.status);
            return false;
        }
        // A reply without an announced length passes here and is bounded by the count in on_chunk
        // alone.
        if (auto total = announced_length(head); total && *total > limit) {
            refusal = std::string(kDownloadTooLargeText);
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // received never exceeds limit, so the subtraction cannot wrap, whereas adding the chunk
        // size to received might. With a limit of 100 and 90 received, a chunk of 10 passes and
        // one of 11 is refused.
        if (chunk.size() > limit - received) {
            refusal = std::string(kDownloadTooLargeText);
            return false;
        }
        if (auto stored = out.write(chunk); !stored) {
            refusal = stored.error();
            return false;
        }
        received += chunk.size();
        return true;
    };
    auto sent = request.send_streaming(handlers);
    // Looked at before the transport's result, so a stop asked for by a handler is reported in its
    // own words.
    if (refusal) return fail(*refusal);
    if (!sent) return fail(sent.error().message);
    TRY(out.commit());
    return received;
}

}  // namespace

// Works byte by byte on the trimmed name. For example "..é clip.mp4" becomes "..__clip.mp4" and
// then, without its leading dots, "__clip.mp4".
std::optional<std::string> sanitize_export_file_name(std::string_view name) {
    auto trimmed = trim_unicode_whitespace(name);
    std::string out;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto c = static_cast<unsigned char>(trimmed[i++]);
        // Any byte from 0x80 up starts a non-ASCII character: "é" is C3 A9, where C3 gives the "_"
        // and A9 is skipped.
        if (c >= 0x80) {
            // One "_" per character: its continuation bytes go with it.
            while (i < trimmed.size() && (static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) ++i;
            out += '_';
        } else {
            out += is_kept_char(c) ? static_cast<char>(c) : '_';
        }
    }
    // For a name of dots only the search gives npos, which erases everything and leads to the
    // empty case below.
    out.erase(0, out.find_first_not_of('.'));
    if (out.empty()) return std::nullopt;
    return out;
}

platform::SaveFilter save_filter_for_file_name(std::string_view cleaned_name) {
    // Only the last dot counts: "a.png.WEBM" gives "webm". Without a dot the extension stays empty
    // and the MP4 filter is used.
    auto dot = cleaned_name.rfind('.');
    std::string extension;
    if (dot != std::string_view::npos)
        for (char c : cleaned_name.substr(dot + 1))
            extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (extension == "webm") return {"WebM", "webm"};
    if (extension == "png") return {"PNG", "png"};
    return {"MP4", "mp4"};
}

asio::awaitable<platform::SaveDialogAnswer> pick_save_path(App& app, std::string name, platform::SaveFilter filter) {
    platform::SaveRequest request{std::move(name), std::move(filter), std::nullopt};
    // The lambda borrows request from this frame, which stays suspended until the pool has
    // finished with it.
    co_return co_await on_blocking_pool(app, [&app, &request] {
        request.starting_folder = platform::user_download_folder();
        return ask_save_path(app, request);
    });
}

namespace {

// Writes the chosen file, on the blocking pool.
using WriteChosen = std::function<Status(const std::filesystem::path&)>;

// The dialog, then the write to the path it gave: that path, or nothing after a cancel.
asio::awaitable<ExportReply> save_to_chosen_path(App& app, std::string name, platform::SaveFilter filter,
                                                 WriteChosen write) {
    auto picked = co_await pick_save_path(app, std::move(name), std::move(filter));
    // The answer has two layers: an outer error when the dialog failed, and an inner empty value
    // when the user cancelled.
    if (!picked) co_return std::unexpected(picked.error());
    if (!*picked) co_return std::optional<std::string>();
    const auto& chosen = **picked;
    // Both captures live in this frame; chosen refers into picked, so picked must outlast the
    // write.
    auto done = co_await on_blocking_pool(app, [&write, &chosen] { return write(chosen); });
    if (!done) co_return std::unexpected(done.error());
    co_return written(chosen);
}

}  // namespace

asio::awaitable<ExportReply> export_clip_zip(App& app, std::string clip_key, std::filesystem::path clip_dir) {
    auto name = sanitize_export_file_name(clip_key + "-webp.zip");
    if (!name) co_return fail(std::string(kInvalidFileNameText));
    // Decided before the dialog: no check that needs no dialog waits for one.
    auto installed = co_await on_blocking_pool(app, [&clip_dir] { return is_clip_installed(clip_dir); });
    if (!installed) co_return fail(kActionNotInstalledText);
    // Captures by reference are valid because this coroutine awaits the save below before its
    // parameters go. The manifest is checked again inside write_action_zip, as the clip may be
    // removed while the dialog is open.
    WriteChosen write = [&clip_key, &clip_dir](const std::filesystem::path& chosen) -> Status {
        auto count = TRY(write_zip_file(chosen, clip_key, clip_dir));
        DebugLog::pet_details.write(fmt::format("exported {} files to {}", count, chosen.string()));
        return {};
    };
    platform::SaveFilter filter{"ZIP", "zip"};
    auto reply = co_await save_to_chosen_path(app, std::move(*name), std::move(filter), std::move(write));
    co_return reply;
}

asio::awaitable<ExportReply> export_raw_video(App& app, std::string clip_key, std::filesystem::path raw_video) {
    // A missing path and a directory both count as no video, and are answered before a dialog
    // opens.
    auto is_file = co_await on_blocking_pool(app, [&raw_video] {
        struct stat st {};
        return ::stat(raw_video.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    });
    if (!is_file) co_return fail(std::string(kNoRawVideoText));
    auto name = sanitize_export_file_name(clip_key + ".mp4");
    if (!name) co_return fail(std::string(kInvalidFileNameText));
    // The name ends in "mp4" whatever the key, so this gives the MP4 filter.
    auto filter = save_filter_for_file_name(*name);
    WriteChosen write = [&raw_video](const std::filesystem::path& chosen) { return copy_file_over(raw_video, chosen); };
    auto reply = co_await save_to_chosen_path(app, std::move(*name), std::move(filter), std::move(write));
    co_return reply;
}

asio::awaitable<ExportReply> download_action_video(App& app, std::string url, std::string file_name,
                                                   std::uint64_t limit) {
    // The prefix is compared exactly: an address in capitals or with a leading space is refused.
    if (!url.starts_with("https://")) co_return fail(std::string(kHttpsDownloadsOnlyText));
    auto name = sanitize_export_file_name(file_name);
    if (!name) co_return fail(std::string(kInvalidFileNameText));
    auto filter = save_filter_for_file_name(*name);
    // Nothing is requested before the user has chosen where the video goes.
    WriteChosen write = [&url, limit](const std::filesystem::path& chosen) -> Status {
        auto bytes = TRY(download_into(url, chosen, limit));
        DebugLog::pet_details.write(fmt::format("pet action export saved {} bytes to {}", bytes, chosen.string()));
        return {};
    };
    auto reply = co_await save_to_chosen_path(app, std::move(*name), std::move(filter), std::move(write));
    co_return reply;
}

}  // namespace tovalin
