// The router's addresses a captive client is answered with: those of the
// interface its query came in on.
#include "captive_dns/router_addresses.h"

#include <gtest/gtest.h>

namespace {

// Builds an entry of the address list for interface ifindex; the false second field sets it apart
// from the entries v6 makes, and only the four given bytes are set.
InterfaceAddress v4(unsigned ifindex, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {ifindex, false, {a, b, c, d}};
}

InterfaceAddress v6(unsigned ifindex, std::array<uint8_t, 16> bytes) {
    return {ifindex, true, bytes};
}

// Interface 4 lists, in this order, a link-local and an IPv4-mapped IPv6 address ahead of its
// first IPv4, then a second IPv4, the global address and one more IPv6. The expected picks are the
// first IPv4 and the first IPv6 that is neither link-local nor mapped, so entry order is part of
// what is checked.
TEST(RouterAddresses, TheInterfacesPrimaryIpv4AndFirstIpv6AClientReaches) {
    const std::array<uint8_t, 16> link_local{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1};
    const std::array<uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 200, 0, 1};
    const std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::array<uint8_t, 16> global{0x20, 0x01, 0x0d, 0xb8, 0, 0x10, 0, 1,
                                         0,    0,    0,    0,    0, 0,    0, 1};
    const std::array<uint8_t, 16> second{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<InterfaceAddress> listed = {
        v4(1, 127, 0, 0, 1), v6(1, loopback),        v4(3, 192, 0, 2, 2),  v6(4, link_local),
        v6(4, mapped),       v4(4, 10, 200, 0, 1),   v4(4, 10, 200, 1, 1), v6(4, global),
        v6(4, second),       v4(5, 192, 168, 55, 1), v6(5, link_local),
    };
    // Entries of interfaces 1, 3 and 5 sit around interface 4's, so each pick also shows that
    // other interfaces are ignored.
    RouterAddresses lan = router_addresses_on(listed, 4);
    EXPECT_EQ((std::array<uint8_t, 4>{10, 200, 0, 1}), lan.ipv4);
    EXPECT_EQ(global, lan.ipv6);
    RouterAddresses guests = router_addresses_on(listed, 5);
    EXPECT_EQ((std::array<uint8_t, 4>{192, 168, 55, 1}), guests.ipv4);
    // Interface 5's only IPv6 entry is link-local, so no IPv6 address is chosen.
    EXPECT_EQ(std::nullopt, guests.ipv6) << "link-local alone";
    // Interface 1's IPv6 entry is loopback and is never chosen.
    EXPECT_EQ(std::nullopt, router_addresses_on(listed, 1).ipv6) << "loopback";
    // An index with no entries at all yields neither address.
    RouterAddresses unknown = router_addresses_on(listed, 9);
    EXPECT_FALSE(unknown.ipv4 || unknown.ipv6);
}

}  // namespace
