#pragma once
// The local half of one action attempt: what the attempt points at (a playable ZIP, or a cloud
// video or strip, a raw media URL, a local file) made into an installed clip directory, answered
// with the path of its manifest. The only entry into local clip work from the action runtime.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "media/source_descriptor.hpp"

namespace tovalin {

class App;

inline constexpr std::uint64_t kPlayableZipDownloadLimit = 209715200;

enum class LocalSourceKind { Cloud, RawUrl, LocalFile, PlayableZip };

// The fields of the attempt's runtime record that local processing reads, filled by the runtime.
struct LocalProcessingJob {
    std::string pet_id;
    std::string clip_key;
    std::string attempt_id;
    LocalSourceKind source = LocalSourceKind::Cloud;
    std::optional<std::string> input_url;
    std::optional<std::string> raw_url;
    std::optional<std::string> task_id;
    std::optional<SourceCacheDescriptor> descriptor;
};

// The installed clip's manifest path, or the message for the user.
asio::awaitable<Result<std::string>> process_local_action(App& app, LocalProcessingJob job);

}  // namespace tovalin
