// Walled-garden entries: destinations that unauthorised clients reach,
// through the firewall backend. The caller holds the firewall mutex.
#pragma once

#include <functional>
#include <string>
#include <vector>

inline constexpr int WHITELIST_ADD = 1;
inline constexpr int WHITELIST_REMOVE = 2;

// Mode 1 adds (after removing any earlier copy), mode 2 removes. A host that
// is not a dotted quad is resolved; each IPv4 address it has gets the rules,
// an unresolvable name gets none. Any other mode does nothing.
void whitelist_host(int mode, const std::string& host);

// The addresses whitelist_host acts on for a host: the host itself when it
// is a dotted quad, else the IPv4 addresses it resolves to now.
std::vector<std::string> whitelist_host_addresses(const std::string& host);

// IPv4 addresses of a host name as dotted quads; empty when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
// Replaces the system resolver (tests); an empty function restores it.
void set_host_resolver(HostResolver resolver);
