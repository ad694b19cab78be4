// Serves a document root with the daemon's kind of options until SIGTERM or
// SIGINT: bench_web_server PORT THREADS ROOT.
#include <signal.h>

#include <cstdio>
#include <string>

#include "web/webserver.h"

namespace {

// Declines every request, as the daemon's hook does for files it does not own.
void *declining_hook(web_event, web_connection *, const web_request_info *) { return nullptr; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s PORT THREADS ROOT\n", argv[0]);
        return 2;
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by the server's threads

    std::string ports = std::string("127.0.0.1:") + argv[1];
    const char *options[] = {"listening_ports", ports.c_str(), "num_threads", argv[2],
                             "document_root",   argv[3],       nullptr};
    web_context *ctx = web_start(declining_hook, nullptr, options);
    if (ctx == nullptr) {
        fprintf(stderr, "cannot start the web server\n");
        return 1;
    }
    int sig;
    sigwait(&stop_signals, &sig);
    web_stop(ctx);
    return 0;
}
