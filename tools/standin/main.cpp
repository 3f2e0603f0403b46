// tovalin-standin: the local stand-in for the maker's services as its own program, for the
// development run of the app. Prints "listening on {origin}" and then one line per request.
//   tovalin-standin [--host 127.0.0.1] [--port 0] [--tls-cert cert.pem --tls-key key.pem]
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "standin/account_service.hpp"
#include "standin/standin.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string cert, key;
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
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    std::optional<tovalin::standin::TlsFiles> tls;
    if (!cert.empty() || !key.empty()) tls = tovalin::standin::TlsFiles{cert, key};
    tovalin::standin::StandIn server(tls);
    server.set_log([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    tovalin::standin::AccountService accounts(server, tovalin::standin::sample_account());
    if (auto started = server.start(host, port); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.origin().c_str());
    std::fprintf(stderr, "sample account: %s\n", tovalin::standin::sample_account().email.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!g_stop) pause();
    server.stop();
    return 0;
}
