/*
 * Finds which process holds a listening TCP port, and pulls the port numbers out of a
 * listening_ports option. tcp_port_holder gathers the inodes of listening sockets on the port from
 * the IPv4 and IPv6 tables under proc. It then scans every numeric directory of proc for a
 * descriptor whose link names one of those sockets, and reports that process's comm and pid. Both
 * scans read the filesystem live, so a process that exits between them is simply not found.
 */
#include "core/port_holders.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

constexpr const char* TCP_LISTEN = "0A";

// The socket inodes listening on the port in one of the kernel's tables
// ("sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt
// uid timeout inode ..."; the address's port in hex after its colon).
void listening_inodes(const std::string& table, int port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            // A line with fewer than ten fields is skipped; it does not end the scan.
            continue;
        }
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos || state != TCP_LISTEN) continue;
        // The port is hex after the last colon: "0100007F:0050" gives 0x50, which is 80.
        if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert(inode);
    }
}

bool all_digits(const char* text) {
    // An empty name fails; only process directories pass, not "self" or the other named entries of
    // proc.
    return *text != '\0' && std::all_of(text, text + std::char_traits<char>::length(text),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// The process one of whose descriptors is one of the sockets.
std::optional<std::string> owner_of(const std::set<std::string>& inodes, const std::string& proc) {
    DIR* processes = opendir(proc.c_str());
    if (processes == nullptr) return std::nullopt;
    std::optional<std::string> owner;
    // The scan stops at the first owner found; a socket shared by several processes is reported
    // for whichever one readdir lists first.
    while (!owner) {
        const dirent* process = readdir(processes);
        if (process == nullptr) break;
        if (!all_digits(process->d_name)) continue;
        const std::string base = proc + "/" + process->d_name;
        DIR* descriptors = opendir((base + "/fd").c_str());
        if (descriptors == nullptr) continue;
        while (const dirent* fd = readdir(descriptors)) {
            char target[64];
            const ssize_t length =
                readlink((base + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0) continue;
            const std::string link(target, static_cast<size_t>(length));
            // substr(8, size - 9) drops the "socket:[" prefix and the closing bracket:
            // "socket:[4242]" gives "4242".
            if (link.rfind("socket:[", 0) != 0 || !inodes.count(link.substr(8, link.size() - 9))) {
                continue;
            }
            std::string name;
            // An unreadable or empty comm gives an empty name, and the generic "a process" label
            // is used instead.
            std::getline(std::ifstream(base + "/comm"), name);
            owner = (name.empty() ? "a process" : name) + " (pid " + process->d_name + ")";
            break;
        }
        closedir(descriptors);
    }
    closedir(processes);
    return owner;
}

}  // namespace

std::vector<int> listening_port_numbers(const std::string& option) {
    std::vector<int> ports;
    std::istringstream entries(option);
    for (std::string entry; std::getline(entries, entry, ',');) {
        const size_t bracket = entry.rfind(']');
        const size_t colon = entry.rfind(':');
        const size_t start =
            colon != std::string::npos && (bracket == std::string::npos || colon > bracket)
                ? colon + 1
                : 0;
        // The port follows the last colon unless that colon sits inside brackets: in "[::]:80" the
        // colon after ']' is used. "8082s" has no colon, so parsing starts at 0 and atoi stops at
        // 's', giving 8082.
        const int port = std::atoi(entry.c_str() + start);
        // Zero or unparsable entries are dropped, and a repeated port is kept only at its first
        // place.
        if (port > 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

std::optional<std::string> tcp_port_holder(int port, const std::string& proc) {
    std::set<std::string> inodes;
    listening_inodes(proc + "/net/tcp", port, inodes);
    listening_inodes(proc + "/net/tcp6", port, inodes);
    if (inodes.empty()) return std::nullopt;
    // Used when sockets listen but no readable descriptor directory names one of them.
    return owner_of(inodes, proc).value_or("another process");
}
