// What the router's dnsmasq was built with: a stock OpenWrt dnsmasq has
// neither ipset nor nftset support (dnsmasq-full has both), and dnsmasq
// refuses to start, taking the LAN's DNS and DHCP with it, on a line it
// has no support for.
#pragma once

#include <string>

// Whether "dnsmasq --version" lists the compile-time option (e.g. "ipset",
// "nftset"); false when it lists "no-OPTION", does not list it, or cannot
// be run.
bool dnsmasq_supports(const std::string& option);
