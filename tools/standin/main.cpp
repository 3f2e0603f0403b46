// tovalin-standin: the local stand-in for the maker's services as its own program, for the
// development run of the app. Prints "listening on {origin}" (and "api listening on {origin}"
// with --api-port) and then one line per request.
//   tovalin-standin [--host 127.0.0.1] [--port 0] [--tls-cert cert.pem --tls-key key.pem]
//                   [--update-dir DIR]   (the update feed latest.json and its packages from DIR)
//                   [--library DIR [--bearer TOKEN] [--api-port 0]] [--account-role user|admin]
// With --library the content network routes (pack lists, media) are served on the main server
// and the web API routes (private pets, for the bearer TOKEN; each pet's catalog and its action
// board, without rows) on a second, plain-HTTP server; clip uploads are put to the web API
// server and served back by the content network.
// Scripts arrive on every server at the loopback control path:
//   POST /__standin/queue    {"method","path","status","body","contentType","hold","delayMs",
//                             "declaredLength","breakAfter","streamBytes","chunked","bodyFile"}
//                            (bodyFile: the body read from that file)
//   POST /__standin/release  releases every held reply
//   GET  /__standin/requests the request log as [{"method","path"}]
//   POST /__standin/action-script {"statuses":[…],"media":"strip"|"video"|"none","message":…}
//        what the polls of the next task started answer
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "standin/account_service.hpp"
#include "standin/action_service.hpp"
#include "standin/avatars.hpp"
#include "standin/clip_media.hpp"
#include "standin/library.hpp"
#include "standin/pet_actions.hpp"
#include "standin/standin.hpp"

namespace {

using tovalin::Json;
using tovalin::standin::RecordedRequest;
using tovalin::standin::Reply;
using tovalin::standin::StandIn;

void add_control_routes(StandIn& server) {
    server.route("POST", "/__standin/queue", [&server](const RecordedRequest& request) {
        auto script = tovalin::parse_json_strict(request.body);
        if (!script || !script->is_object() || !script->contains("path"))
            return Reply::json(400, R"({"error":"expected {\"path\": …}"})");
        Reply reply;
        reply.status = script->value("status", 200);
        reply.body = script->value("body", std::string());
        reply.content_type = script->value("contentType", std::string("application/json"));
        reply.hold = script->value("hold", false);
        reply.delay = std::chrono::milliseconds(script->value("delayMs", 0));
        reply.chunked = script->value("chunked", false);
        for (auto [name, slot] : {std::pair{"declaredLength", &reply.declared_length},
                                  {"breakAfter", &reply.break_after},
                                  {"streamBytes", &reply.stream_bytes}}) {
            auto it = script->find(name);
            if (it == script->end()) continue;
            if (!it->is_number_unsigned())
                return Reply::json(400, fmt::format(R"({{"error":"{} must be a count"}})", name));
            *slot = it->get<std::size_t>();
        }
        if (auto file = script->find("bodyFile"); file != script->end()) {
            if (!file->is_string()) return Reply::json(400, R"({"error":"bodyFile must be a path"})");
            std::ifstream in(file->get<std::string>(), std::ios::binary);
            if (!in) return Reply::json(400, R"({"error":"bodyFile cannot be read"})");
            std::ostringstream body;
            body << in.rdbuf();
            reply.body = body.str();
        }
        server.queue(script->value("method", std::string("GET")), (*script)["path"].get<std::string>(), reply);
        return Reply::json(200, R"({"queued":true})");
    });
    server.route("POST", "/__standin/release", [&server](const RecordedRequest&) {
        server.release_held();
        return Reply::json(200, R"({"released":true})");
    });
    server.route("GET", "/__standin/requests", [&server](const RecordedRequest&) {
        Json log = Json::array();
        for (const auto& r : server.requests()) log.push_back({{"method", r.method}, {"path", r.path}});
        return Reply::json(200, log.dump());
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    std::optional<int> api_port;
    std::string cert, key, library, bearer = "tovalin-standin-token";
    std::optional<std::string> update_dir;
    auto account = tovalin::standin::sample_account();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        if (flag == "--host") {
            host = argv[i + 1];
        } else if (flag == "--port") {
            port = std::stoi(argv[i + 1]);
        } else if (flag == "--tls-cert") {
            cert = argv[i + 1];
        } else if (flag == "--tls-key") {
            key = argv[i + 1];
        } else if (flag == "--library") {
            library = argv[i + 1];
        } else if (flag == "--bearer") {
            bearer = argv[i + 1];
        } else if (flag == "--update-dir") {
            update_dir = argv[i + 1];
        } else if (flag == "--api-port") {
            api_port = std::stoi(argv[i + 1]);
        } else if (flag == "--account-role") {
            account.role = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    // The stop signals are blocked from the start (the servers' threads inherit the mask) and
    // taken by sigwait, so one sent as soon as "listening on" is printed is never lost.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::optional<tovalin::standin::TlsFiles> tls;
    if (!cert.empty() || !key.empty()) tls = tovalin::standin::TlsFiles{cert, key};
    auto log_line = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    StandIn server(tls);
    tovalin::standin::add_update_routes(server, update_dir);
    tovalin::standin::add_avatar_routes(server);
    server.set_log(log_line);
    add_control_routes(server);
    std::unique_ptr<StandIn> api;
    if (api_port) {
        api = std::make_unique<StandIn>();
        api->set_log(log_line);
        add_control_routes(*api);
    }
    std::vector<std::pair<std::string, std::string>> library_texts;
    if (!library.empty()) {
        auto content = tovalin::standin::load_sample_library(library, bearer);
        if (!content) {
            std::fprintf(stderr, "%s\n", content.error().c_str());
            return 1;
        }
        library_texts = {
            {"free", content->free_pack}, {"premium", content->premium_pack}, {"private", content->private_pets}};
        tovalin::standin::serve_library(server, api ? *api : server, std::move(*content));
    }
    // The account service (browser sign-in, session, sign-out) with one sample account (role
    // "user" unless --account-role says otherwise), on the web API server; a sign-in hands out
    // the bearer the sample library's private pets expect.
    tovalin::standin::AccountService accounts(api ? *api : server, account);
    accounts.set_sign_in_token(bearer);
    // Finished clip uploads are served where the content network is.
    accounts.serve_uploads_on(server);
    // Teaching actions: the action generation and catalog action starts, on the same server.
    tovalin::standin::ActionService actions(api ? *api : server, accounts);
    // Finished tasks' media on the content server: a 3 x 3 blue-screen strip, a short
    // blue-screen video (none when ffmpeg cannot make it).
    auto clip = tovalin::standin::small_blue_screen_mp4();
    if (!clip) std::fprintf(stderr, "tovalin-standin: no sample video: %s\n", clip.error().c_str());
    actions.set_media(server, tovalin::standin::sample_task_strip(), clip ? *clip : std::string());
    (api ? *api : server).route("POST", "/__standin/action-script", [&actions](const RecordedRequest& request) {
        auto script = tovalin::parse_json_strict(request.body);
        if (!script || !script->is_object() || !script->contains("statuses") || !(*script)["statuses"].is_array())
            return Reply::json(400, R"({"error":"expected {\"statuses\": […]}"})");
        tovalin::standin::TaskScript next;
        for (const auto& word : (*script)["statuses"])
            if (word.is_string()) next.statuses.push_back(word.get<std::string>());
        std::string media = script->value("media", std::string("strip"));
        next.media = media == "video"  ? tovalin::standin::TaskScript::Media::video
                     : media == "none" ? tovalin::standin::TaskScript::Media::none
                                       : tovalin::standin::TaskScript::Media::strip;
        if (script->contains("message") && (*script)["message"].is_string())
            next.message = (*script)["message"].get<std::string>();
        actions.script_next_task(std::move(next));
        return Reply::json(200, R"({"scripted":true})");
    });
    // Every pet of the sample library has the sample catalog and an action board with no rows.
    tovalin::standin::PetActionsService boards(
        api ? *api : server, [&accounts](const std::string& token) { return accounts.token_valid(token); });
    for (const auto& [file, text] : library_texts) {
        auto list = tovalin::parse_json_strict(text);
        if (!list || !list->is_object() || !list->contains("pets") || !(*list)["pets"].is_array()) continue;
        for (const auto& pet : (*list)["pets"])
            if (pet.is_object() && pet.contains("id") && pet["id"].is_string()) {
                accounts.set_catalog(pet["id"].get<std::string>(), tovalin::standin::sample_catalog_actions());
                boards.set_rows(pet["id"].get<std::string>(), Json::array());
            }
    }
    if (auto started = server.start(host, port); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    if (api) {
        if (auto started = api->start(host, *api_port); !started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            return 1;
        }
    }
    std::printf("listening on %s\n", server.origin().c_str());
    if (api) std::printf("api listening on %s\n", api->origin().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    if (api) api->stop();
    server.stop();
    return 0;
}
