// IPv6 in the iptables layout. The captive chains are IPv4 only, while the
// router announces an IPv6 prefix on its LANs: without this, a client that
// is not logged in takes an address by SLAAC and reaches the internet over
// IPv6 directly, around the portal. Here nothing forwards IPv6 from a
// hotspot LAN while the captive chains stand, logged-in clients included:
// this layout can neither count nor shape IPv6 per client (nor, in every
// kernel, match a MAC set from ip6tables), and traffic that passes must be
// counted. Clients fall back to IPv4. Neighbour discovery, router
// advertisements and DHCPv6 are the router's own input, not forwarding, and
// keep working. DNS over IPv6, to the router or any server, goes to the
// captive DNS server (over TCP: refused at the closed catch-all port), from
// every client alike: this layout cannot tell a logged-in client's IPv6
// from a captive one's, and the server answers IPv6 accordingly. While the
// chains do not stand, the LAN's guard (iptables_lan_guard.cpp) closes IPv6
// as it closes IPv4.
#pragma once

#include "firewall/captive_plan.h"

// DoNAT.
void ipv6_forwarding_close(const CaptivePlan& plan);
// UndoNAT.
void ipv6_forwarding_open();
