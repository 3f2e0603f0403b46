// tovalin-standin: the local stand-in for the maker's services as its own program, for the
// development run of the app. Prints "listening on {origin}" and then one line per request.
//   tovalin-standin [--host 127.0.0.1] [--port 0] [--tls-cert cert.pem --tls-key key.pem]
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "standin/standin.hpp"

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
    // The stop signals are blocked from the start and taken by sigwait, so one sent as soon as
    // "listening on" is printed is never lost.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::optional<tovalin::standin::TlsFiles> tls;
    if (!cert.empty() || !key.empty()) tls = tovalin::standin::TlsFiles{cert, key};
    tovalin::standin::StandIn server(tls);
    server.set_log([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (auto started = server.start(host, port); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.origin().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
