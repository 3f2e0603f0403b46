#pragma once
// The system's URL opener: hands one URL to the user's default handler and reports whether
// the handler could be started and finished successfully.
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace tovalin::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual Status open(std::string_view url) = 0;
};

// `xdg-open` run directly (no shell) with the URL as its one argument; waits for it to end.
std::unique_ptr<UrlOpener> make_xdg_url_opener();

}  // namespace tovalin::platform
