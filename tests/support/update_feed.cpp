/*
 * Prepares everything an update needs: keys, signed packages, the JSON feed and a program file to
 * replace. The constructor makes the keys first, because the updater's configuration carries the
 * public one, then registers the updater and the fake restart. A test then makes a package, which
 * returns its signature, and passes that signature to write_feed. Signing runs the minisign and
 * base64 command-line tools, so both must be installed.
 */
#include "support/update_feed.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/app.hpp"
#include "core/fs.hpp"
#include "program/bridge/dispatcher.hpp"
#include "standin/standin.hpp"
#include "updates/commands.hpp"
#include "updates/feed.hpp"
#include "updates/setup.hpp"

namespace tovalin::testing {

namespace fs = std::filesystem;

namespace {

int run(const std::string& command) {
    return std::system(command.c_str());
}

// The -w0 option keeps the output on one line, so it can go into a JSON string unescaped. A file
// that cannot be read gives an empty string.
std::string base64_of(const fs::path& path) {
    std::string out;
    FILE* pipe = ::popen(("base64 -w0 '" + path.string() + "'").c_str(), "r");
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// With -W the secret key has no password, so neither this step nor later signing stops at a
// prompt.
void make_key_pair(const fs::path& work, const std::string& name) {
    if (run("minisign -G -W -p '" + (work / (name + ".pub")).string() + "' -s '" + (work / (name + ".sec")).string() +
            "' >/dev/null") != 0)
        ADD_FAILURE() << "minisign could not make the " << name << " keys";
}

}  // namespace

UpdateFeed::UpdateFeed(App& app, standin::StandIn& server, const fs::path& ca_cert, const fs::path& work)
    : server(server), work(work), feed_dir(work / "feed"), bin_dir(work / "bin") {
    fs::create_directories(feed_dir);
    fs::create_directories(bin_dir);
    make_key_pair(work, "key");
    // The updater is configured with the first pair alone, so a package signed with this one
    // carries a valid signature from the wrong key.
    make_key_pair(work, "other");

    UpdateConfig config;
    config.feed_url = server.url("/download/desktop/latest.json");
    config.pubkey = base64_of(work / "key.pub");
    config.client_for = test::clients_trusting(ca_cert);
    app.manage(std::make_unique<UpdateConfig>(config));
    setup_updates(app);
    register_commands(app, declare_updates_commands);

    executable = bin_dir / "tovalin-desktop";
    // An install replaces this copy and leaves the built program alone; its bytes are kept so that
    // a test can tell whether it changed.
    fs::copy_file(TOVALIN_EXE, executable);
    original = read_file(executable).value();
    auto restart = std::make_unique<FakeProgramRestart>();
    restart->running = executable;
    program = restart.get();
    app.provide<ProgramRestart>(std::move(restart));
}

// The package is a shell script that prints its version whatever its arguments: reports "1.2.0"
// gives "Tovalin 1.2.0".
std::string UpdateFeed::make_package(const std::string& name, const std::string& reports, const std::string& key) {
    auto path = feed_dir / name;
    EXPECT_TRUE(write_file_atomic(path, "#!/bin/sh\necho 'Tovalin " + reports + "'\n"));
    return sign(name, key);
}

// The file must already be in the feed directory. The signature is written beside the keys,
// outside that directory, and signing the same name again overwrites it.
std::string UpdateFeed::sign(const std::string& name, const std::string& key) {
    auto sec = work / (key + ".sec");
    EXPECT_EQ(run("minisign -S -s '" + sec.string() + "' -m '" + (feed_dir / name).string() + "' -x '" +
                  (work / (name + ".minisig")).string() + "' >/dev/null"),
              0);
    return base64_of(work / (name + ".minisig"));
}

// Nothing checks that the version, package and signature belong together, so a test can offer a
// mismatch. Extra text lands right before "platforms" and must end with its own comma, as in
// "a":1, for the JSON to stay valid.
void UpdateFeed::write_feed(const std::string& version, const std::string& package, const std::string& signature,
                            const std::string& extra, bool chunked) {
    EXPECT_TRUE(write_file_atomic(feed_dir / "latest.json",
                                  fmt::format(R"({{"version":"{}","notes":"Fixes","pub_date":"2025-01-15T09:30:00Z",{})"
                                              R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                                              version, extra, server.url("/download/desktop/" + package), signature)));
    standin::add_update_routes(server, feed_dir.string(), chunked);
}

}  // namespace tovalin::testing
