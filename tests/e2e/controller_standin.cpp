// The central controller stand-in of the sandbox's WAN host (see
// central_standin.h). Never part of a router.
//
//   controller_standin --listen ADDRESS:PORT --key KEY_FILE --records FILE --socket PATH
//
// Commands come one a line over the unix socket; each gets one answer line.
// Ends on SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "central_standin.h"

namespace {

constexpr double STEP_SECONDS = 0.05;
volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

int listen_unix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One command line from a connection (at most 4 KiB, 2 s), answered.
void serve_command(int listener, CentralStandin& standin) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string line;
    char buffer[512];
    pollfd ready{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && line.size() < 4096 &&
           poll(&ready, 1, 2000) == 1) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<size_t>(got));
    }
    line = line.substr(0, line.find('\n'));
    const std::string answer = standin.command(line) + "\n";
    if (write(fd, answer.data(), answer.size()) < 0) std::perror("controller_standin: answer");
    close(fd);
}

std::string option(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string listen = option(argc, argv, "--listen"),
                      key_file = option(argc, argv, "--key"),
                      records = option(argc, argv, "--records"),
                      socket_path = option(argc, argv, "--socket");
    if (listen.empty() || key_file.empty() || records.empty() || socket_path.empty()) {
        std::fprintf(
            stderr, "usage: %s --listen ADDRESS:PORT --key KEY_FILE --records FILE --socket PATH\n",
            argv[0]);
        return 2;
    }
    std::ifstream key_in(key_file);
    std::stringstream key_text;
    key_text << key_in.rdbuf();
    uint8_t key[UDPLINK_KEY_BYTES];
    if (!key_in || !central_parse_key(key_text.str(), key)) {
        std::fprintf(stderr, "controller_standin: %s holds no group key (64 hex digits)\n",
                     key_file.c_str());
        return 1;
    }
    std::ofstream log(records, std::ios::app);
    if (!log || udplink_init() != UDPLINK_OK) {
        std::fprintf(stderr, "controller_standin: cannot open %s or initialise udplink\n",
                     records.c_str());
        return 1;
    }
    udplink_log_level(UDPLINK_LOG_LEVEL_ERROR);
    CentralStandin standin(log);
    if (!standin.start(listen, key)) {
        std::fprintf(stderr, "controller_standin: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    const int commands = listen_unix(socket_path);
    if (commands < 0) {
        std::perror("controller_standin: command socket");
        return 1;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    std::printf("controller_standin: listening on %s, commands on %s\n", listen.c_str(),
                socket_path.c_str());
    std::fflush(stdout);
    auto last = std::chrono::steady_clock::now();
    while (!g_stop) {
        pollfd ready{commands, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(STEP_SECONDS * 1000)) == 1)
            serve_command(commands, standin);
        const auto now = std::chrono::steady_clock::now();
        standin.step(std::chrono::duration<double>(now - last).count());
        last = now;
    }
    close(commands);
    unlink(socket_path.c_str());
    udplink_term();
    return 0;
}
