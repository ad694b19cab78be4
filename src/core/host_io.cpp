#include "core/host_io.h"

#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/env.h"
#include "core/file_closer.h"

namespace {

struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0) close(fd);
    }
};

std::optional<std::string> hardware_address(const std::string& name) {
    FdClose sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return std::nullopt;
    ifreq request{};
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock.fd, SIOCGIFHWADDR, &request) < 0) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[18];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    return std::string(text);
}

}  // namespace

std::string mac_of_interface(const std::string& name) {
    for (;;) {
        if (std::optional<std::string> mac = hardware_address(name)) return *mac;
        env().sleep_ms(1000);
    }
}

std::string random_digits(int n) {
    srand(static_cast<unsigned>(env().now()));
    std::string digits;
    for (int i = 0; i < n; ++i) digits += "0123456789"[rand() % 10];
    return digits;
}

std::optional<std::string> whole_file(const std::string& path) {
    UniqueFile file(fopen(path.c_str(), "rbe"));
    if (!file) return std::nullopt;
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file.get())) > 0) text.append(chunk, n);
    return text;
}

std::string router_model(const std::string& cpuinfo_path) {
    std::string model = DEFAULT_ROUTER_MODEL;
    std::ifstream in(cpuinfo_path);
    std::string line;
    while (std::getline(in, line)) {
        auto value = std::make_unique<char[]>(line.size() + 1);
        if (sscanf(line.c_str(), "machine : %[^\n]", value.get()) == 1) model = value.get();
    }
    return model;
}

std::optional<int> uptime_seconds(const std::string& uptime_path) {
    UniqueFile file(fopen(uptime_path.c_str(), "re"));
    if (!file) return std::nullopt;
    int seconds = 0;
    if (fscanf(file.get(), "%d.", &seconds) != 1 || seconds < 0) return std::nullopt;
    return seconds;
}

double total_memory_mib(const std::string& meminfo_path) {
    std::ifstream in(meminfo_path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long kib = 0;
        if (sscanf(line.c_str(), "MemTotal: %lu", &kib) == 1) return kib / 1024.0;
    }
    return 0;
}

std::optional<in_addr> resolve_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    in_addr address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

int open_event_fifo(const std::string& path) {
    mkfifo(path.c_str(), 0666);
    // Open for writing too: with a writer of its own the FIFO never reports
    // a hang-up when the event scripts close it, so a wait on it lasts
    // until the next event instead of returning at once.
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}
