/*
 * Turns a host into IPv4 addresses and applies each one to the firewall backend's walled garden.
 * Resolution uses getaddrinfo unless a test has installed a HostResolver, which is kept under
 * resolver_mutex. Either way the result is filtered to dotted quads before whitelist_host acts on
 * it.
 */
#include "firewall/whitelist_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "core/str_utils.h"
#include "firewall/firewall_backend.h"

namespace {

std::vector<std::string> system_resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing one socket type keeps getaddrinfo from listing each address once per type; any
    // duplicates left are dropped below.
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
    // Reached only when getaddrinfo succeeded, the one case that has a list to free.
    freeaddrinfo(found);
    return addresses;
}

std::mutex resolver_mutex;
HostResolver resolver_override;

std::vector<std::string> resolve(const std::string& host) {
    HostResolver resolver;
    {
        std::lock_guard<std::mutex> lock(resolver_mutex);
        // The resolver is copied and then called outside the lock, so a slow lookup does not block
        // set_host_resolver.
        resolver = resolver_override;
    }
    return resolver ? resolver(host) : system_resolve(host);
}

}  // namespace

void set_host_resolver(HostResolver resolver) {
    std::lock_guard<std::mutex> lock(resolver_mutex);
    resolver_override = std::move(resolver);
}

std::vector<std::string> whitelist_host_addresses(const std::string& host) {
    if (ipv4_valid(host)) return {host};
    std::vector<std::string> addresses = resolve(host);
    // A replacement resolver may return any text, so its output is filtered the same way as the
    // system's.
    std::erase_if(addresses, [](const std::string& address) { return !ipv4_valid(address); });
    return addresses;
}

void whitelist_host(int mode, const std::string& host) {
    if (mode != WHITELIST_ADD && mode != WHITELIST_REMOVE) return;
    // Names never reach the firewall, only the addresses they resolve to.
    for (const std::string& address : whitelist_host_addresses(host)) {
        if (mode == WHITELIST_ADD) {
            firewall_backend().add_to_walled_garden(address);
        } else {
            firewall_backend().remove_from_walled_garden(address);
        }
    }
}
