#pragma once
// The two exports of an installed action, by pet and clip key: the clip's frames as a ZIP and
// its raw video. The checks on the key and the pet come first; the writing is local_clips/export.
#include <asio/awaitable.hpp>
#include <string>

#include "local_clips/export.hpp"

namespace tovalin {

class App;

asio::awaitable<ExportReply> export_local_action_zip(App& app, std::string pet_id, std::string clip_key);
asio::awaitable<ExportReply> export_local_action_raw(App& app, std::string pet_id, std::string clip_key);

}  // namespace tovalin
