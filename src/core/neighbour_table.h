// The kernel's IPv6 neighbour table, as "ip -6 neigh show" prints it: one
// reader of its lines, and the MAC lookup of LAN clients that reach the
// router over IPv6. The listing runs through the environment (env.h); its
// output is read as hostile: a line that does not read exactly as an entry
// with its device and link-layer address is none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// More than a large LAN's entries (a few addresses per client): what is
// past it is not read.
inline constexpr size_t NEIGHBOUR_LISTING_LIMIT = 1 << 20;

struct NeighbourEntry {
    std::string address;  // IPv6, in its usual short form (inet_ntop's)
    std::string mac;      // lower-case "aa:bb:cc:dd:ee:ff"
    std::string device;

    bool operator==(const NeighbourEntry&) const = default;
};

// One line of the listing: "ADDRESS dev DEVICE lladdr MAC [router] STATE".
// None for an entry without a link-layer address (INCOMPLETE, FAILED), one
// whose state says it is no longer valid, and anything else.
std::optional<NeighbourEntry> neighbour_entry(std::string_view line);

// Every readable entry of the kernel's table, in order; empty when the
// listing cannot be run.
std::vector<NeighbourEntry> read_neighbour_table();

// The MAC of the IPv6 address (any spelling) in the kernel's table; none
// when the address is not there.
std::optional<std::string> neighbour_mac_of(const std::string& address);
