// The router's DNS server entry that makes the access-point domain resolve
// to the router's LAN address: "/DOMAIN/10.200.0.1" in the list option
// dhcp.@dnsmasq[0].server, beside the operator's own entries.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* AP_DOMAIN_SERVER_KEY = "dhcp.@dnsmasq[0].server";

std::string ap_domain_server_entry(const std::string& domain);

// The domain of such an entry; none for any other entry.
std::optional<std::string> ap_domain_of_server_entry(const std::string& entry);
