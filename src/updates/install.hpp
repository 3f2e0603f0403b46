#pragma once
// The download, verification and install of an update: the digest-checked package cache in
// the updates directory, the download with its progress, the minisign check, the staged new
// executable that must report the offered version, the media hold, the database closed while
// the executable is swapped, and the restart into the new image.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/digest.hpp"
#include "core/result.hpp"
#include "updates/state.hpp"

namespace tovalin {

class App;
struct UpdateOffer;

inline constexpr std::string_view kUpdateBusyText = "An update operation is already in progress.";
inline constexpr std::string_view kIntegrityText = "Downloaded update failed integrity check.";
inline constexpr std::string_view kVersionMismatchText = "Downloaded update package does not match the target version.";
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

// What the install needs of the rest of the application, filled at set-up.
struct UpdateInstallHooks {
    // The running executable, read once at start (the file the update replaces).
    std::filesystem::path executable;
    // The media job gate: block new jobs, count running ones, let them start again. Unset: no jobs.
    std::function<void()> block_media_jobs;
    std::function<std::size_t()> active_media_jobs;
    std::function<void()> unblock_media_jobs;
    // Replaces the process image with the installed executable; returns only on failure.
    std::function<Status(const std::filesystem::path& executable)> restart;
};

UpdateInstallHooks& update_install_hooks(App& app);

struct UpdatePackage {
    std::string version;
    std::string bytes;
    std::string sha256;
};

std::pair<std::filesystem::path, std::filesystem::path> update_cache_paths(const std::filesystem::path& dir,
                                                                           std::string_view version);
Result<UpdatePackage> write_update_cache(const App& app, std::string_view version, std::string bytes);
Status verify_update_digest(const UpdatePackage& package);

// Runs `executable --version` with a time limit; the version it reports ("Tovalin <version>").
Result<std::string> probe_executable_version(const std::filesystem::path& executable, std::chrono::milliseconds limit);

// Puts a connection back when the slot is empty.
Status reopen_database(App& app);

asio::awaitable<Result<AppUpdateState>> install_app_update(App& app);

}  // namespace tovalin
