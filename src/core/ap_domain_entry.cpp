/*
 * Builds and parses the dnsmasq server entry that points a domain at the LAN gateway address.
 */
#include "core/ap_domain_entry.h"

#include "core/network_constants.h"

std::string ap_domain_server_entry(const std::string& domain) {
    return "/" + domain + "/" + LAN_GATEWAY_ADDRESS;
}

std::optional<std::string> ap_domain_of_server_entry(const std::string& entry) {
    const std::string tail = std::string("/") + LAN_GATEWAY_ADDRESS;
    // Needs a leading '/', the '/'+gateway tail and at least one character between them:
    // "/x/"+gateway gives "x", "//"+gateway is refused.
    if (entry.size() <= tail.size() + 1 || entry.front() != '/' ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    const std::string domain = entry.substr(1, entry.size() - tail.size() - 1);
    // A '/' inside would make dnsmasq read several domains.
    if (domain.find('/') != std::string::npos) return std::nullopt;
    return domain;
}
