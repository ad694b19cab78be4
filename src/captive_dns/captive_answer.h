// What the captive DNS server does with one datagram from a client that is
// not logged in: a name of the walled garden (or the portal's own) goes to
// the router's DNS server, which fills the walled garden's name sets as it
// answers; every other name is answered here with the router's own address,
// so that no query for it leaves the router (nor data hidden in it) and a
// client that typed an address lands on the portal. Pure: the caller gives
// the names and the router's addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "captive_dns/dns_message.h"
#include "captive_dns/router_addresses.h"

// Short, so that nothing answered before the login outlives it for long.
inline constexpr uint32_t CAPTIVE_DNS_TTL_SECONDS = 5;

enum class CaptiveDnsStep { drop, reply, forward };

struct CaptiveDnsAnswer {
    CaptiveDnsStep step = CaptiveDnsStep::drop;
    DnsQuery query;   // reply and forward: the query as read
    DnsPacket reply;  // reply: what goes back
};

// forwarded(name): whether the router's DNS server answers the name (lower
// case, labels joined by "."). Over IPv6 only those names are answered:
// the firewall cannot tell there whether a whitelisted device, a guest (or,
// on the iptables layout, a logged-in client) asks, so every other name is
// refused and the client asks its next server, over IPv4, where the
// firewall knows who it is. Over IPv4: A gets router.ipv4, AAAA
// router.ipv6 (no data without one), every other type no data; a class
// other than IN is refused, a malformed query gets the error its fault
// calls for, and what is no query at all gets nothing.
CaptiveDnsAnswer captive_dns_answer(std::span<const uint8_t> datagram, bool over_ipv6,
                                    const std::function<bool(std::string_view)>& forwarded,
                                    const RouterAddresses& router);
