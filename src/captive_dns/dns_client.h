// A client of the captive DNS server: where its query came from and where it
// was sent, so that the reply goes back from the address the firewall's
// redirection took it to (the client then sees it come from the server it
// asked).
#pragma once

#include <array>
#include <cstdint>

struct DnsClient {
    bool ipv6 = false;
    std::array<uint8_t, 16> address{};  // IPv4: the first 4 bytes
    uint16_t port = 0;
    std::array<uint8_t, 16> local{};  // the query's destination on the router
    unsigned ifindex = 0;             // the interface it came in on

    bool operator==(const DnsClient&) const = default;
};
