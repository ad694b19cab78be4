/*
 * Installs and removes the ip6tables rules that drop IPv6 forwarding from the hotspot's LAN-side
 * devices and redirect their IPv6 DNS. Closing makes a FORWARD chain of per-device drops and a nat
 * PREROUTING chain of redirections; opening unlinks, flushes and deletes each chain in that order.
 */
#include "firewall/iptables_ipv6.h"

#include <string>
#include <vector>

#include "core/network_constants.h"
#include "core/runners.h"
#include "firewall/clear_commands.h"

void ipv6_forwarding_close(const CaptivePlan& plan) {
    ip6tables_cmd("-N FORW_HSDEV");
    ip6tables_cmd("-I FORWARD -j FORW_HSDEV");
    for (const std::string& device : lan_side_devices(plan)) {
        ip6tables_cmd("-A FORW_HSDEV -i %s -j DROP", device.c_str());
    }
    ip6tables_cmd("-t nat -N PRE_HSDNS");
    ip6tables_cmd("-t nat -A PREROUTING -j PRE_HSDNS");
    for (const std::string& device : lan_side_devices(plan)) {
        // Protocol 17 is UDP, sent to the captive DNS server; 6 is TCP, sent to the catch-all
        // port.
        ip6tables_cmd("-t nat -A PRE_HSDNS -i %s -p 17 --dport 53 -j REDIRECT --to-ports %d",
                      device.c_str(), CAPTIVE_DNS_PORT);
        ip6tables_cmd("-t nat -A PRE_HSDNS -i %s -p 6 --dport 53 -j REDIRECT --to-ports %d",
                      device.c_str(), REDIRECT_CATCH_ALL_PORT);
    }
}

// Clears: a removal before any installation (a reload's) finds nothing.
void ipv6_forwarding_open() {
    ip6tables_clear("-D FORWARD -j FORW_HSDEV");
    ip6tables_clear("--flush FORW_HSDEV");
    ip6tables_clear("-X FORW_HSDEV");
    ip6tables_clear("-t nat -D PREROUTING -j PRE_HSDNS");
    ip6tables_clear("-t nat --flush PRE_HSDNS");
    ip6tables_clear("-t nat -X PRE_HSDNS");
}
