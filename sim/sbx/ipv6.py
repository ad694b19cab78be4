"""IPv6 of a sandbox, as stock OpenWrt has it: each router announces a /64
of its own on its LAN (router advertisements for SLAAC, stateless DHCPv6
for the DNS server), the WAN host routes each router's prefix to that
router, and the test site answers on an IPv6 address as well. Addresses
are from the documentation prefix; none leaves the sandbox."""

WAN_HOST = "2001:db8:2::1"
WEB_SITE = "2001:db8:100::10"


def router_wan(k):
    return "2001:db8:2::%x" % (k + 1)


def lan_prefix(k):
    return "2001:db8:10:%x::" % k


def router_lan(k):
    return lan_prefix(k) + "1"


# The router's dnsmasq announces the prefix of br-lan's address: addresses
# by SLAAC, the DNS server by stateless DHCPv6.
DNSMASQ_LINES = [
    "enable-ra",
    "dhcp-range=::,constructor:br-lan,ra-stateless,64,12h",
]
