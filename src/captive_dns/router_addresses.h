// The router's own addresses on the interface a query came in on: what the
// captive DNS server answers for names outside the walled garden, so that a
// client that is not logged in lands on the router (its portal) whichever
// of the router's networks it is on (the LAN, a guest network).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct RouterAddresses {
    std::optional<std::array<uint8_t, 4>> ipv4;
    std::optional<std::array<uint8_t, 16>> ipv6;
};

// One address of one interface, as the kernel lists them.
struct InterfaceAddress {
    unsigned ifindex = 0;
    bool ipv6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4: the first 4
};

// The interface's first IPv4 address (its primary one) and its first IPv6
// address that a client reaches wherever it is on the network: neither
// link-local, loopback, multicast nor IPv4-mapped.
RouterAddresses router_addresses_on(std::span<const InterfaceAddress> listed, unsigned ifindex);

// Every address of every interface, from the kernel; empty when it cannot be
// read.
std::vector<InterfaceAddress> interface_addresses();

// The kernel's list, read again when it is older than a few seconds:
// addresses seldom change, queries come often. Used by one thread.
class RouterAddressCache {
  public:
    RouterAddresses on(unsigned ifindex, int64_t now_ms);

  private:
    std::vector<InterfaceAddress> listed_;
    std::optional<int64_t> read_ms_;
};
