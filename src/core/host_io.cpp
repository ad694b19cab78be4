/*
 * Gathers facts about the host from the kernel and from text files, and opens the daemon's event
 * FIFO. The file readers return nullopt, 0 or a default when a file is missing or unreadable.
 * mac_of_interface instead waits until the interface answers. open_event_fifo replaces anything at
 * its path that is not a FIFO of the effective user, and returns a descriptor only after checking
 * the opened file again.
 */
#include "core/host_io.h"

#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/env.h"
#include "core/file_closer.h"
#include "core/log.h"

namespace {

// Closes the descriptor at scope exit; a negative one, as from a failed socket call, is left
// alone.
struct FdClose {
    int fd;
    ~FdClose() {
        if (fd >= 0) close(fd);
    }
};

std::optional<std::string> hardware_address(const std::string& name) {
    // The socket only carries the SIOCGIFHWADDR request, so any socket type will do.
    FdClose sock{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return std::nullopt;
    ifreq request{};
    // Copies one byte less than the field holds, so the zeroed last byte keeps the name
    // terminated; longer names are cut short.
    strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock.fd, SIOCGIFHWADDR, &request) < 0) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    // Six pairs and five dashes take 17 characters, plus the terminator.
    char text[18];
    snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4],
             b[5]);
    return std::string(text);
}

bool own_fifo(const struct stat& st) { return S_ISFIFO(st.st_mode) && st.st_uid == geteuid(); }

std::string file_kind(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return "a regular file";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO of uid " + std::to_string(st.st_uid);
    return "a special file";
}

}  // namespace

std::string mac_of_interface(const std::string& name) {
    for (;;) {
        // Retries once a second for as long as the interface is missing, so the caller blocks
        // until it appears.
        if (std::optional<std::string> mac = hardware_address(name)) return *mac;
        env().sleep_ms(1000);
    }
}

std::string random_digits(int n) {
    // The seed is the current second, so two calls within the same second return the same digits.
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
        // The buffer is as long as the line, so %[^\n] cannot overflow it.
        auto value = std::make_unique<char[]>(line.size() + 1);
        // The last "machine" line wins; with none, the default stays.
        if (sscanf(line.c_str(), "machine : %[^\n]", value.get()) == 1) model = value.get();
    }
    return model;
}

std::optional<int> uptime_seconds(const std::string& uptime_path) {
    UniqueFile file(fopen(uptime_path.c_str(), "re"));
    if (!file) return std::nullopt;
    int seconds = 0;
    // Reads the whole seconds before the dot; a negative or unparsed value gives nullopt.
    if (fscanf(file.get(), "%d.", &seconds) != 1 || seconds < 0) return std::nullopt;
    return seconds;
}

double total_memory_mib(const std::string& meminfo_path) {
    std::ifstream in(meminfo_path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long kib = 0;
        // For example "MemTotal: 262144 kB" gives 256.0; the result is 0 when no such line exists.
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
    // The first result is taken, and the list is freed only after the address has been copied out.
    freeaddrinfo(found);
    return address;
}

int open_event_fifo(const std::string& path) {
    // A few tries: another program may take the free path meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            // A missing path falls through to mkfifo; any other lstat error gives up.
            if (errno != ENOENT) return -1;
        } else if (!own_fifo(st)) {
            log_message(LOG_LEVEL_WARNING, LOG_TAG_DAEMON, __LINE__, 0,
                        "%s was %s, not a FIFO of root's: removed and made again", path.c_str(),
                        file_kind(st).c_str());
            if (std::remove(path.c_str()) != 0) return -1;
        }
        // mkfifo's result is not checked, because the open and fstat checks that follow decide
        // whether the path is usable.
        mkfifo(path.c_str(), EVENT_FIFO_MODE);
        // Open for writing too: with a writer of its own the FIFO never
        // reports a hang-up when the event scripts close it, so a wait on it
        // lasts until the next event instead of returning at once.
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && fstat(fd, &st) == 0 && own_fifo(st) &&
            ((st.st_mode & 07777) == EVENT_FIFO_MODE || fchmod(fd, EVENT_FIFO_MODE) == 0)) {
            return fd;
        }
        if (fd >= 0) close(fd);
    }
    return -1;
}
