#pragma once
// Scripted avatar replies of the stand-in's content network, for the guarded avatar download:
//   GET /avatars/redirect?to=URL        302 to URL (absolute or relative, percent-encoded)
//   GET /avatars/not-modified           304 without Location
//   GET /avatars/status?code=N          status N with a short text body
//   GET /avatars/endless.png            a chunked body without end
//   GET /avatars/page.png               200 with an HTML page (a captive portal's answer)
//   GET /avatars/empty.png              200 with an empty body
//   GET /avatars/sized.png?bytes=N      200 with N bytes that begin with the PNG signature
// The sample avatars themselves are the sample library's media (/media/<slug>.png).
#include <cstddef>
#include <string>
#include <string_view>

#include "standin/standin.hpp"

namespace tovalin::standin {

void add_avatar_routes(StandIn& server);

// "/avatars/redirect?to=" followed by `target` percent-encoded (chains nest).
std::string avatar_redirect_path(std::string_view target);
// "/avatars/sized.png?bytes={bytes}"
std::string sized_avatar_path(std::size_t bytes);

}  // namespace tovalin::standin
