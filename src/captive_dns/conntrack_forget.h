// Ends a flow in the kernel's connection tracking, so that the next packet
// of its client starts a new one and the firewall's translation is decided
// anew. Through the connection tracking's netlink interface (CAP_NET_ADMIN).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A UDP flow over IPv4 by its reply direction: from the router's address
// and port (where the redirection took it) to the client's. Ports in host
// order.
struct UdpFlowReply {
    std::array<uint8_t, 4> from{};
    uint16_t from_port = 0;
    std::array<uint8_t, 4> to{};
    uint16_t to_port = 0;
};

// The netlink request that deletes the flow, asking for an acknowledgement.
std::vector<uint8_t> conntrack_delete_request(const UdpFlowReply& flow, uint32_t sequence);

// Sends the request and waits at most 200 ms for the kernel's answer: true
// when the flow was tracked and is gone.
bool conntrack_forget(const UdpFlowReply& flow);
