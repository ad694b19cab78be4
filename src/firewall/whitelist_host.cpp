#include "firewall/whitelist_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "core/runners.h"
#include "core/str_utils.h"

namespace {

std::vector<std::string> system_resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN];
        auto* address = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

std::mutex resolver_mutex;
HostResolver resolver_override;

std::vector<std::string> resolve(const std::string& host) {
    HostResolver resolver;
    {
        std::lock_guard<std::mutex> lock(resolver_mutex);
        resolver = resolver_override;
    }
    return resolver ? resolver(host) : system_resolve(host);
}

void remove_rules(const char* address) {
    iptables_cmd(
        "-t nat -D PRE_WHITELIST -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d %s -j "
        "ACCEPT",
        address);
    iptables_cmd("-D FORW_WHITELIST -s %s -j ACCEPT", address);
    iptables_cmd("-D FORW_WHITELIST -d %s -j ACCEPT", address);
}

void add_rules(const char* address) {
    remove_rules(address);
    iptables_cmd(
        "-t nat -I PRE_WHITELIST  -m conntrack --ctstate NEW,ESTABLISHED,RELATED,INVALID -d %s -j "
        "ACCEPT",
        address);
    iptables_cmd("-I FORW_WHITELIST -s %s -j ACCEPT", address);
    iptables_cmd("-I FORW_WHITELIST -d %s -j ACCEPT", address);
}

}  // namespace

void set_host_resolver(HostResolver resolver) {
    std::lock_guard<std::mutex> lock(resolver_mutex);
    resolver_override = std::move(resolver);
}

std::vector<std::string> whitelist_host_addresses(const std::string& host) {
    if (ipv4_valid(host)) return {host};
    std::vector<std::string> addresses = resolve(host);
    std::erase_if(addresses, [](const std::string& address) { return !ipv4_valid(address); });
    return addresses;
}

int whitelist_host(int mode, const std::string& host) {
    if (mode != WHITELIST_ADD && mode != WHITELIST_REMOVE) return 1;
    // A dotted quad holds only digits and dots, so it is safe in the command
    // text; names never reach the shell, only the addresses they resolve to.
    for (const std::string& address : whitelist_host_addresses(host)) {
        if (mode == WHITELIST_ADD) {
            add_rules(address.c_str());
        } else {
            remove_rules(address.c_str());
        }
    }
    return 1;
}
