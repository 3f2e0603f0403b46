/*
 * Installs an update by replacing the running executable's file and restarting. An offer from the
 * feed becomes a package, taken from the cache or downloaded, and then a staged copy beside the
 * executable, which must run and report the offered version before it may be swapped in. Media
 * jobs are blocked and the database connection is closed before the swap, and the failure paths
 * after that unblock the jobs and try to reopen the database. One flag admits a single install at
 * a time, and the page follows along through published states. File work and the download run on
 * the blocking pool, away from the coroutine.
 */
#include "updates/install.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "app/app.hpp"
#include "core/http/client.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "updates/feed.hpp"
#include "updates/minisign.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

// An empty file gives an empty string: inserting nothing sets the fail bit on `out`, which is not
// tested, and leaves the bad bit of `in` clear.
Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read {}: {}", path.string(), std::strerror(errno));
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return fail("cannot read {}", path.string());
    return std::move(out).str();
}

// Writes the whole buffer to a new file with `mode` and flushes it to the disk.
Status write_file_synced(const fs::path& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail("cannot write {}: {}", path.string(), std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop continues from `done`; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because `close` may change errno.
            int err = errno;
            ::close(fd);
            return fail("cannot write {}: {}", path.string(), std::strerror(err));
        }
        done += std::size_t(n);
    }
    // The mode is set explicitly: the creation mask must not take the execute bits away.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        return fail("cannot write {}: {}", path.string(), std::strerror(err));
    }
    // Some file systems report a delayed write error only at close, so its result counts as well.
    if (::close(fd) != 0) return fail("cannot write {}: {}", path.string(), std::strerror(errno));
    return {};
}

// A rename survives a power loss only once the directory itself is flushed. This is best effort:
// by then the rename has happened, so a failure is not reported.
void fsync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

std::string random_suffix() {
    std::random_device rd;
    // Eight hex digits with leading zeros, so 255 gives "000000ff".
    return fmt::format("{:08x}", std::uniform_int_distribution<std::uint32_t>()(rd));
}

std::string status_text(std::uint16_t status) {
    auto phrase = http_reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

// Closes and removes a download's part file unless it was kept.
struct PartFile {
    fs::path path;
    int fd = -1;
    // Runs on each return from `download_package`, including success, when the bytes are already
    // in memory and the file has served its purpose. Do not copy a PartFile: each copy would close
    // the descriptor and remove the path.
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        std::error_code ignored;
        if (!path.empty()) fs::remove(path, ignored);
    }
};

// Appends at the descriptor's current position, so successive chunks land one after another.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

// The facility's download: progress published per chunk, the signature checked before the
// bytes are handed back. The body goes to `part_file` as it arrives, so that memory holds no
// more than the package itself, read back in one piece of its exact size once it is whole.
Result<std::string> download_package(App& app, const UpdateOffer& offer, const fs::path& part_file) {
    const auto& config = update_config(app);
    auto parsed = parse_url(offer.url);
    // Checked before the part file is created, so a refused URL leaves nothing on disk.
    if (!parsed || parsed->scheme != "https") return fail("Update download URL must use https: {}", offer.url);
    // A signature that cannot even be decoded fails before a byte is fetched.
    auto signature = TRY(decode_base64(offer.signature));
    // Opened for reading as well, since the same descriptor later reads the package back. Handing
    // it straight to the guard covers each return below.
    PartFile part{part_file, ::open(part_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (part.fd < 0) return fail("cannot write {}: {}", part_file.string(), std::strerror(errno));
    auto client = config.client_for(HttpPurpose::media_download, offer.url);
    auto request = request_from_url(client, "GET", offer.url);
    request.header("Accept", "application/octet-stream");

    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    // A handler can only answer false to stop the transfer, so it leaves the reason here. This
    // text is looked at before `result`, whose own message would not say why the transfer was
    // stopped.
    std::string refusal;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
        if (!is_success(head.status)) {
            refusal = fmt::format("Download request failed with status: {}", status_text(head.status));
            return false;
        }
        // The length may be missing, so this test only saves a pointless transfer; the running
        // count in `on_chunk` enforces the limit.
        total = announced_length(head);
        if (total && *total > kMaxPackageBytes) {
            refusal = fmt::format("The update package is too large ({} bytes)", *total);
            return false;
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (received + chunk.size() > kMaxPackageBytes) {
            refusal = fmt::format("The update package is too large (over {} bytes)", kMaxPackageBytes);
            return false;
        }
        if (auto written = write_all(part.fd, chunk); !written) {
            refusal = fmt::format("cannot write {}: {}", part_file.string(), written.error());
            return false;
        }
        // Counted only after the whole chunk is written, so `received` matches the length of the
        // file and can size the read-back buffer.
        received += chunk.size();
        // Starting from a fresh snapshot changes just the progress fields and keeps whatever else
        // has been published meanwhile.
        auto state = app_update_state_snapshot(app);
        // The sum stops at UINT64_MAX instead of wrapping round to a small number.
        state.downloaded_bytes =
            state.downloaded_bytes > UINT64_MAX - chunk.size() ? UINT64_MAX : state.downloaded_bytes + chunk.size();
        state.total_bytes = total;
        publish_app_update_state(app, std::move(state));
        return true;
    };
    auto result = request.send_streaming(handlers);
    if (!refusal.empty()) return fail(refusal);
    if (!result) {
        // A failure in the body stage means the transfer broke off midway and gets the fixed text;
        // failures at other stages keep the client's message.
        if (result.error().stage != HttpFailure::Stage::body) return fail(result.error().message);
        // The client's own words ("transfer closed with … bytes remaining") are for the log.
        debug_log("[tovalin-update] ", "download interrupted: " + result.error().message);
        return fail(kDownloadInterruptedText);
    }

    std::string bytes(static_cast<std::size_t>(received), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        // `pread` takes its own offset, which is needed because the descriptor's position stands
        // at the end after the writes.
        ssize_t n = ::pread(part.fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ends before `received` bytes, which would leave the buffer's tail as
        // zeros.
        if (n <= 0) return fail("cannot read {}: {}", part_file.string(), n < 0 ? std::strerror(errno) : "cut short");
        done += std::size_t(n);
    }
    // The signature is checked over the bytes read back from disk, so damage on the way through
    // the file is caught too.
    TRY(verify_minisign(config.pubkey, signature, bytes));
    return bytes;
}

// A package refused for the version it reports is no use to a later attempt either.
void drop_cached_package(const App& app, std::string_view version) {
    auto dir = updates_dir(app);
    if (!dir) return;
    auto [package_file, digest_file] = update_cache_paths(*dir, version);
    std::error_code ignored;
    fs::remove(package_file, ignored);
    fs::remove(digest_file, ignored);
}

// Steps 2 to 6 of preparing the package, run on the blocking pool.
Result<UpdatePackage> prepare_package(App& app, const UpdateOffer& offer, AppUpdateState& state) {
    auto dir = TRY(updates_dir(app));
    // The final dot matters: for version 1.4.1 the prefix "tovalin-1.4.1." does not match
    // "tovalin-1.4.10.bin". Files of other versions are deleted below, so the cache holds one
    // version at a time.
    std::string prefix = fmt::format("tovalin-{}.", offer.version);
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        fs::directory_iterator it(dir, ec);
        if (ec) return fail(ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return fail(ec.message());
            if (!it->path().filename().string().starts_with(prefix)) {
                std::error_code ignored;
                // `symlink_status` does not follow links, so a link to a directory is removed as a
                // link while real directories are left alone.
                if (!fs::is_directory(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
            }
        }
        // A failed increment turns `it` into the end iterator, which ends the loop before the test
        // inside it; the error is caught here.
        if (ec) return fail(ec.message());
    }
    auto [package_file, digest_file] = update_cache_paths(dir, offer.version);
    if (fs::is_regular_file(package_file, ec) && fs::is_regular_file(digest_file, ec)) {
        auto bytes = TRY(read_file(package_file));
        auto digest = TRY(read_file(digest_file));
        // Trimming and lower-casing let a digest with a final newline or capital letters still
        // match.
        std::string text = ascii_lower(trim_unicode_whitespace(digest));
        // The digest only shows the file is whole; the signature shows it is ours.
        if (text == hex_lower_sha256(bytes)) {
            // The signature comes from the current feed, not the cache, so a package republished
            // under the same version fails here and is downloaded again.
            auto signature = decode_base64(offer.signature);
            if (signature && verify_minisign(update_config(app).pubkey, *signature, bytes)) {
                UpdatePackage package{offer.version, std::move(bytes), std::move(text)};
                TRY(verify_update_digest(package));
                return package;
            }
        }
        // Reached only when the digest or the signature did not match. Both files go, so the
        // download below starts from a clean pair.
        std::error_code ignored;
        fs::remove(package_file, ignored);
        fs::remove(digest_file, ignored);
    }
    // Set only when a download is needed; a usable cached package skips "downloading" altogether.
    // `state` belongs to the waiting coroutine, which does not touch it while this runs.
    state.status = "downloading";
    state.downloaded_bytes = 0;
    state.total_bytes.reset();
    state.error.reset();
    publish_app_update_state(app, state);
    fs::path part_file = package_file;
    // Appends to the name, giving "tovalin-1.4.0.bin.part", where `/=` would make it a child of
    // the package file.
    part_file += ".part";
    auto bytes = TRY(download_package(app, offer, part_file));
    // The cache is written only after the signature has been verified in `download_package`.
    auto package = TRY(write_update_cache(app, offer.version, std::move(bytes)));
    TRY(verify_update_digest(package));
    return package;
}

// Writes the package beside the executable and makes sure it runs and is the offered version.
Result<fs::path> stage_executable(const fs::path& executable, const UpdatePackage& package) {
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0)
        return fail("cannot examine {}: {}", executable.string(), std::strerror(errno));
    // It must be in the executable's own directory, because `rename` cannot cross file systems.
    // The random part keeps it apart from leftovers of earlier attempts.
    auto staged = executable.parent_path() / fmt::format(".{}.new-{}", executable.filename().string(), random_suffix());
    // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755.
    TRY(write_file_synced(staged, package.bytes, st.st_mode & 07777));
    // Running the staged copy now shows a missing library or a wrong architecture while the
    // installed file is still untouched.
    auto reported = probe_executable_version(staged, std::chrono::seconds(10));
    std::error_code ignored;
    if (!reported) {
        fs::remove(staged, ignored);
        return fail("The update cannot run on this system: {}", reported.error());
    }
    // Compared as text, so the reported version must match the feed's spelling exactly.
    if (*reported != package.version) {
        fs::remove(staged, ignored);
        return fail(kVersionMismatchText);
    }
    return staged;
}

// Keeps the running file as `<exe>.old` and moves the staged one in its place.
Status swap_executable(const fs::path& executable, const fs::path& staged) {
    fs::path old = executable.string() + ".old";
    std::error_code ec;
    // `link` refuses an existing target, so a copy kept from an earlier update has to go first.
    fs::remove(old, ec);
    // A hard link keeps the old file under a second name without moving it, so the executable's
    // path exists throughout. Where linking fails, a full copy takes its place.
    if (::link(executable.c_str(), old.c_str()) != 0) {
        fs::copy_file(executable, old, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot keep the running version: {}", ec.message());
    }
    // The rename replaces the name in one step: the path leads to either the old or the new file.
    // The running process keeps using the old one.
    if (::rename(staged.c_str(), executable.c_str()) != 0) {
        int err = errno;
        fs::remove(old, ec);
        return fail("cannot install the update: {}", std::strerror(err));
    }
    fsync_directory(executable.parent_path());
    return {};
}

void restore_executable(const fs::path& executable) {
    fs::path old = executable.string() + ".old";
    // Moving `.old` back also replaces the new version. If there is no `.old`, the rename fails
    // and nothing changes.
    if (::rename(old.c_str(), executable.c_str()) == 0) fsync_directory(executable.parent_path());
}

}  // namespace

std::pair<fs::path, fs::path> update_cache_paths(const fs::path& dir, std::string_view version) {
    return {dir / fmt::format("tovalin-{}.bin", version), dir / fmt::format("tovalin-{}.sha256", version)};
}

Result<UpdatePackage> write_update_cache(const App& app, std::string_view version, std::string bytes) {
    auto dir = TRY(updates_dir(app));
    auto digest = hex_lower_sha256(bytes);
    auto [package_file, digest_file] = update_cache_paths(dir, version);
    // The package goes before its digest: if the program stops in between, the digest is missing
    // or does not match, and `prepare_package` will not accept the pair.
    TRY(write_file_synced(package_file, bytes, 0644));
    TRY(write_file_synced(digest_file, digest, 0644));
    return UpdatePackage{std::string(version), std::move(bytes), std::move(digest)};
}

Status verify_update_digest(const UpdatePackage& package) {
    if (hex_lower_sha256(package.bytes) != package.sha256) return fail(kIntegrityText);
    return {};
}

// Runs the file with `--version` in a child process, collects its standard output through a pipe
// until it ends or the limit passes, and then judges the exit status and the text.
Result<std::string> probe_executable_version(const fs::path& executable, std::chrono::milliseconds limit) {
    int pipe_fds[2];
    // Close-on-exec drops the child's spare pipe ends, while the `dup2` copy on descriptor 1 stays
    // open. The parent closes its write end after the fork; otherwise `read` would never see the
    // end of the output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return fail(std::strerror(err));
    }
    // Other threads may have held locks at the fork, so the child makes only plain system calls
    // and allocates nothing before `execv`.
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 2);
        }
        const char* argv[] = {executable.c_str(), "--version", nullptr};
        ::execv(executable.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string output;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    while (true) {
        // The time left is worked out anew each round, so interruptions and slow output cannot
        // stretch the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd pfd{pipe_fds[0], POLLIN, 0};
        int ready = ::poll(&pfd, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout or a poll error goes back to the deadline test, which ends the loop.
        if (ready <= 0) continue;
        char buffer[512];
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output beyond the cap is still read but dropped, so a talkative child does not block on
        // a full pipe. The last append may start at 4095 bytes, so at most 4607 are kept.
        if (output.size() < 4096) output.append(buffer, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    // The kill must come before the wait, which would otherwise last as long as the child does.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting also reaps the child, so no zombie process stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return fail("it did not answer within {} seconds", limit.count() / 1000);
    if (WIFSIGNALED(status)) return fail("it ended with signal {}", WTERMSIG(status));
    // 127 is what the child returns when `execv` fails. With output present the program did start,
    // so the code is its own.
    if (WEXITSTATUS(status) == 127 && output.empty()) return fail("it could not be started");
    if (WEXITSTATUS(status) != 0) return fail("it exited with status {}", WEXITSTATUS(status));
    std::string_view text = trim_unicode_whitespace(output);
    if (!text.starts_with("Tovalin ")) return fail("unexpected version output '{}'", text);
    // 8 is the length of "Tovalin ", so "Tovalin 1.4.0" gives "1.4.0".
    return std::string(text.substr(8));
}

Status reopen_database(App& app) {
    return database_state(app).reopen();
}

asio::awaitable<Result<AppUpdateState>> install_app_update(App& app) {
    auto& updater = app_updater(app);
    bool expected = false;
    // Unlike a second check, which gets the current state, a second install is refused.
    if (!updater.operation_in_progress.compare_exchange_strong(expected, true)) co_return fail(kUpdateBusyText);
    FlagGuard guard(updater.operation_in_progress);
    auto& media_jobs = app.port<MediaJobHold>();
    auto& program = app.port<ProgramRestart>();

    AppUpdateState state = app_update_state_snapshot(app);
    // Without a current version there is nothing to compare the offer with, so the idle state is
    // used instead.
    if (state.current_version.empty()) state = idle_app_update_state(app);
    state.status = "checking";
    state.downloaded_bytes = 0;
    state.total_bytes.reset();
    state.error.reset();
    publish_app_update_state(app, state);

    // Used until the package is ready: the failure goes both into the state and back as the
    // command's error.
    auto fail_with = [&](std::string text) -> Result<AppUpdateState> {
        state.status = "error";
        state.error = text;
        publish_app_update_state(app, state);
        return fail(std::move(text));
    };
    // After the package is in hand a failure is told in the state and the command succeeds.
    auto fail_in_state = [&app](std::string text) -> Result<AppUpdateState> {
        // Reads the published state instead of `state`, because the download publishes its
        // progress through snapshots that the local copy does not receive.
        auto current = app_update_state_snapshot(app);
        current.status = "error";
        current.error = std::move(text);
        publish_app_update_state(app, std::move(current));
        return app_update_state_snapshot(app);
    };

    auto feed = co_await fetch_update_feed(app);
    // Only a failure matters here; the install goes ahead whether or not the update is required.
    if (auto required = apply_manifest_extras(app, feed, state); !required) co_return fail_with(required.error());
    auto offer = read_update_offer(feed, state.current_version, update_config(app).pubkey);
    if (!offer) co_return fail_with(offer.error());
    if (!*offer) {
        state.status = "upToDate";
        // Clears an offer left by an earlier check, which the feed no longer makes.
        state.version.reset();
        state.release_notes.reset();
        state.published_at.reset();
        state.error.reset();
        publish_app_update_state(app, state);
        co_return state;
    }
    fill_offer(state, **offer);

    // Nothing is downloaded for a place the update could never be written to.
    const auto executable = program.executable();
    if (executable.empty()) co_return fail_with("Cannot install the update: the running executable is unknown");
    auto exe_dir = executable.parent_path();
    // The directory is tested, not the file, because staging, linking and renaming all create or
    // replace entries in it.
    if (::access(exe_dir.c_str(), W_OK) != 0)
        co_return fail_with(
            fmt::format("Cannot install the update: {} is not writable; update Tovalin the way it was installed.",
                        exe_dir.string()));

    UpdateOffer chosen = **offer;
    // The references point into this coroutine's frame, which stays alive while it waits for the
    // pool.
    auto package =
        co_await app.runtime().blocking([&app, &chosen, &state] { return prepare_package(app, chosen, state); });
    if (!package) co_return fail_with(package.error());

    if (package->version != chosen.version) {
        drop_cached_package(app, chosen.version);
        co_return fail_in_state(std::string(kVersionMismatchText));
    }
    if (auto ok = verify_update_digest(*package); !ok) co_return fail_in_state(ok.error());
    auto staged = co_await app.runtime().blocking([&] { return stage_executable(executable, *package); });
    if (!staged) {
        // A package reporting the wrong version would fail again, so it leaves the cache. After
        // other failures it stays, and a retry needs no new download.
        if (staged.error() == kVersionMismatchText) drop_cached_package(app, chosen.version);
        co_return fail_in_state(staged.error());
    }
    auto drop_staged = [&] {
        std::error_code ignored;
        fs::remove(*staged, ignored);
    };

    // Picks up the byte counts published during the download before the status changes.
    state = app_update_state_snapshot(app);
    state.status = "preparingInstall";
    state.error.reset();
    publish_app_update_state(app, state);
    // Blocked before the wait, so new jobs do not keep the count from reaching zero. From here on
    // each failure path must call `unblock`.
    media_jobs.block();
    auto unblock = [&] { media_jobs.unblock(); };
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (media_jobs.active() != 0) {
        // The timer suspends the coroutine between looks at the count, leaving its thread free.
        timer.expires_after(std::chrono::milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
    }

    state.status = "installing";
    publish_app_update_state(app, state);
    // Closed outside the lock; a connection that cannot close (a statement still open) stops
    // the install before the executable is touched.
    if (auto held = database_state(app).take_connection()) {
        if (auto closed = held->close(); !closed) {
            // The old connection is let go before a new one is opened.
            held.reset();
            drop_staged();
            (void)reopen_database(app);
            unblock();
            co_return fail_in_state(closed.error());
        }
    }

    auto swapped = co_await app.runtime().blocking([&] { return swap_executable(executable, *staged); });
    // The executable is still the old one here, so only the staged file, the database and the
    // media jobs need undoing.
    if (!swapped) {
        drop_staged();
        (void)reopen_database(app);
        unblock();
        co_return fail_in_state(swapped.error());
    }

    auto on_main = app.run_on_main([&] { return program.restart(executable); });
    // The outer result tells whether the call ran on the main thread, the inner one whether the
    // restart worked; both failures end up in `restarted`.
    Status restarted = on_main ? *on_main : fail(on_main.error());
    // Only a failed restart comes back here: the running version goes back in place.
    restore_executable(executable);
    (void)reopen_database(app);
    unblock();
    // Even a restart that reports success is an error at this point, since the old process is
    // still running.
    co_return fail_in_state(restarted ? std::string("restart is not available") : restarted.error());
}

}  // namespace tovalin
