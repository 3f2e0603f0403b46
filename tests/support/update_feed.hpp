#pragma once
// A signed update feed on a stand-in, and an application's updater set up to install from it:
// two minisign key pairs, packages that report a version when run, the feed naming one, and
// the running program as a copy in a directory of its own, whose restart the test decides.
#include <filesystem>
#include <string>

#include "support/fakes.hpp"
#include "support/net_env.hpp"

namespace tovalin {
class App;
namespace standin {
class StandIn;
}
}  // namespace tovalin

namespace tovalin::testing {

class UpdateFeed {
public:
    // Keys, the feed and the program's copy go under `work`; `ca` signed `server`'s certificate.
    // Registers the updater, its commands and the fake restart on `app`.
    UpdateFeed(App& app, standin::StandIn& server, const std::filesystem::path& ca_cert,
               const std::filesystem::path& work);

    // A package that reports `reports` when run with --version, signed by `key` ("key" or
    // "other"); its signature in Base64.
    std::string make_package(const std::string& name, const std::string& reports, const std::string& key = "key");
    // The Base64 signature of the feed's file `name` by `key`.
    std::string sign(const std::string& name, const std::string& key = "key");
    // The feed offering `version` as `package` with `signature` (`extra`: more top-level members).
    void write_feed(const std::string& version, const std::string& package, const std::string& signature,
                    const std::string& extra = "", bool chunked = false);

    standin::StandIn& server;
    std::filesystem::path work, feed_dir, bin_dir, executable;
    std::string original;  // the executable's bytes before any install
    FakeProgramRestart* program = nullptr;
};

}  // namespace tovalin::testing
